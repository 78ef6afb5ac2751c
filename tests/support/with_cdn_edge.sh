#!/usr/bin/env bash
# Runs a command beside a private nginx that acts as a CDN edge set up wrong, in front of the
# S3-compatible server that with_s3rver.sh started (SOLMERE_S3_PORT): it keeps every answer it
# gets, missing names included, for 10 minutes whatever the origin's Cache-Control says, keyed on
# the whole request target (path and query). A request with the header "X-Edge-Refresh: 1" goes
# to the origin and its answer is kept in place of the old copy: a test's way of letting one
# name's copy expire. Names sent with "\" between folders become "/" as publish's nginx
# configuration turns them, for the bucket keys its objects by "/".
#   SOLMERE_EDGE_ORIGIN      the bucket folder that is the tree's root (default solmere-edge/tree)
# The command learns through the environment:
#   SOLMERE_EDGE_PORT        the edge's port on 127.0.0.1
#   SOLMERE_EDGE_ACCESS_LOG  one line per request: cache status (HIT, MISS, BYPASS), "request
#                            line", status
#   SOLMERE_EDGE_DIRECT_PORT the same edge without a cache, on another port: what the bucket
#                            holds at the moment, under the same names
# Usage: with_cdn_edge.sh command [args...]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/private_nginx.sh"
origin_port=${SOLMERE_S3_PORT:?with_cdn_edge.sh: no S3 server (run under with_s3rver.sh)}
origin=${SOLMERE_EDGE_ORIGIN:-solmere-edge/tree}
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
work=$(mktemp -d "${TMPDIR:-/tmp}/solmere-edge.XXXXXX")
chmod 755 "$work"
mkdir -p "$work/temp" "$work/cache"

stop_nginx() {
  private_nginx_stop "$work"
  rm -rf "$work"
}
trap stop_nginx EXIT

started=
for _ in $(seq 1 20); do
  port=$((20000 + RANDOM % 40000))
  direct_port=$((port + 1))
  cat >"$work/nginx.conf" <<CONF
$(private_nginx_main "$work" 256)
http {
  log_format edge '\$upstream_cache_status "\$request" \$status';
  access_log $work/access.log edge;
$(private_nginx_temp_paths "$work")
  proxy_cache_path $work/cache levels=1:2 keys_zone=edge:8m max_size=2g inactive=60m use_temp_path=off;
  server {
    listen 127.0.0.1:$port;
    include $here/../../tools/publish/nginx/solmere-update.conf;
    location / {
      proxy_pass http://127.0.0.1:$origin_port/$origin/;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_cache edge;
      proxy_cache_valid any 10m;
      proxy_ignore_headers Cache-Control Expires X-Accel-Expires Set-Cookie Vary;
      proxy_cache_bypass \$http_x_edge_refresh;
      add_header X-Edge-Cache \$upstream_cache_status always;
    }
  }
  server {
    listen 127.0.0.1:$direct_port;
    include $here/../../tools/publish/nginx/solmere-update.conf;
    location / {
      proxy_pass http://127.0.0.1:$origin_port/$origin/;
    }
  }
}
CONF
  if "$nginx_bin" -p "$work" -c "$work/nginx.conf" -e "$work/error.log" 2>/dev/null; then
    started=1
    break
  fi
done
if [ -z "$started" ]; then
  echo "with_cdn_edge.sh: nginx did not start" >&2
  cat "$work/error.log" >&2 || true
  exit 1
fi

export SOLMERE_EDGE_PORT=$port
export SOLMERE_EDGE_DIRECT_PORT=$direct_port
export SOLMERE_EDGE_ACCESS_LOG=$work/access.log
set +e
"$@"
status=$?
set -e
exit $status
