#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Url.h"

namespace platform {

// A link of a page as the user sees it: the text between <a ...> and </a>
// (tags dropped, entities &amp; &lt; &gt; &quot; &#39; decoded, white space
// collapsed) and its href as written.
struct WebLink {
  std::string text;
  std::string href;
};

// The <a href> links of an HTML text in document order. Anchors without an
// href, comments and the insides of <script> and <style> are skipped; an
// unclosed anchor ends at the end of the text.
std::vector<WebLink> parseWebLinks(const std::string& html);

// `href` resolved against `base` the way a browser does (absolute, scheme-
// relative, root-relative, relative with dot segments, query or fragment
// only); no value when the result is not a URL.
std::optional<Url> resolveWebLink(const Url& base, const std::string& href);

}  // namespace platform
