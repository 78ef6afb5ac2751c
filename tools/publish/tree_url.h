#pragma once
// The address of a published tree: "http://HOST[:PORT][/PREFIX]", the tree's folder on the
// web server or in a bucket ("http://cdn.example.com/solmere-update").

#include <string>
#include <string_view>

#include "net/update_server_address.h"

struct TreeUrl {
  UpdateServerAddress server;
  // The folders above the tree, "/"-separated, without a "/" at either end; empty at the root.
  std::u16string prefix;

  // The request path of a resource named with "\" ("files\a.txt"): "/"-separated below the
  // prefix, as a bucket names its objects and as WinINet sends names anyway.
  std::u16string RequestPath(std::u16string_view resource) const;
  // "http://host:port/prefix", for messages.
  std::string Text() const;
};

// Whether the argument names a server rather than a folder: it has a scheme.
bool LooksLikeUrl(std::string_view text);

// False with the reason for anything but http:// with a host, an optional port (1..65535) and
// a path of plain folder names: no user, query, fragment, "." or ".." or escapes.
bool ParseTreeUrl(std::string_view text, TreeUrl* url, std::string* why);
