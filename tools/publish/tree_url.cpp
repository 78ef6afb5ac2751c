#include "tree_url.h"

#include <algorithm>
#include <optional>

#include "platform/text.h"

namespace {

// Letters, digits and "-._~": a path written so never needs escaping, and a server or bucket
// reads it as it stands (an escape would be escaped again on the wire).
bool IsPlainPathUnit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::u16string TreeUrl::RequestPath(std::u16string_view resource) const {
  std::u16string path = prefix;
  if (!path.empty()) path += u'/';
  for (char16_t unit : resource) path += unit == u'\\' ? u'/' : unit;
  return path;
}

std::string TreeUrl::Text() const {
  std::string text = "http://" + platform::Utf8FromUtf16(AddressText(server));
  // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) on "/" + a string.
  if (!prefix.empty()) text.append("/").append(platform::Utf8FromUtf16(prefix));
  return text;
}

bool LooksLikeUrl(std::string_view text) {
  return text.find("://") != std::string_view::npos;
}

bool ParseTreeUrl(std::string_view text, TreeUrl* url, std::string* why) {
  const std::string_view scheme = "http://";
  if (text.substr(0, 8) == "https://") {
    *why = "https:// is not supported: the updater reads its server over plain HTTP; name it with http://";
    return false;
  }
  if (text.substr(0, scheme.size()) != scheme) {
    *why = "a server is named http://HOST[:PORT][/PATH]: " + std::string(text);
    return false;
  }
  text.remove_prefix(scheme.size());
  const std::size_t slash = text.find('/');
  const std::string_view authority = text.substr(0, slash);
  const std::optional<UpdateServerAddress> server =
      ParseServerAddress(std::u16string(authority.begin(), authority.end()));
  if (!server) {
    *why = "not a host with an optional port (1 to 65535) after http://: " + std::string(authority);
    return false;
  }
  url->server = *server;
  url->prefix.clear();
  std::string_view path = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  for (std::size_t start = 0; !path.empty();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view folder = path.substr(start, end - start);
    bool plain = !folder.empty() && folder != "." && folder != "..";
    for (char c : folder) plain = plain && IsPlainPathUnit(c);
    if (!plain) {
      *why = "the URL's path may hold only folder names of letters, digits and -._~ (no query, no . or ..): ";
      why->append(text.substr(slash));
      return false;
    }
    if (end == path.size()) break;
    start = end + 1;
  }
  url->prefix.assign(path.begin(), path.end());
  return true;
}
