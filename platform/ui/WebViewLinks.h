#pragma once

#include <string>
#include <vector>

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

}  // namespace platform
