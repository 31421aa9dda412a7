#pragma once

#include <QString>

namespace weblinks {

class WebLinkStore;

// One attempt to fill the three links from the web-links document at `documentUrl`.
// Returns true when all three keys were read, false when no JSON document arrived (worth another try).
// Throws std::runtime_error when the document is JSON but not an object, or lacks one of the keys; the
// links of the keys read before the missing one keep their new texts.
bool LoadWebLinks(const QString& documentUrl, WebLinkStore& links);

} // namespace weblinks
