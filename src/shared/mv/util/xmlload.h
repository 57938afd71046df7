// Reading XML text into a document. Every XML reader of the client comes
// through here, so that no text reaches the parser unchecked: the parser
// recurses once per element level, and a hostile file nested deeply enough
// would overflow the stack.
#pragma once

#include <string>

class TiXmlDocument;

namespace Morvane {

// Deepest element nesting accepted (real files nest a handful of levels).
constexpr int kXmlMaxNesting = 256;

// Line ends become "\n", the text is refused when its elements nest deeper
// than kXmlMaxNesting as the parser would see them, and it is parsed
// otherwise. False when refused or when the parser reports an error.
bool ParseXmlText(TiXmlDocument& document, const std::string& text);

// The whole file through ParseXmlText; the document's value becomes the path.
// A file that cannot be read is left to the parser, which reports it.
bool LoadXmlFile(TiXmlDocument& document, const std::string& path);

// The deepest nesting of open elements the parser reaches in prepared text
// (line ends already "\n", followed by at least eight zero bytes), counted
// only up to limit + 1.
int XmlElementNesting(const std::string& prepared, int limit);

} // namespace Morvane
