#pragma once

#include "formats/reading/SourceReader.h"

// Reads an XML backup into `out` as it streams (the file read and its
// attachments decoded on a thread of its own): every message element a
// row of `sms` (an empty <sms/> left out and counted), its parts, addresses
// and other fields beside it through XmlDetailsWriter. A file cut short
// keeps the messages before the cut (SourceCounts::truncated); any other
// fault of the XML is a ConversionError that says where.
SourceCounts readXmlBackup(const QString& source, BackupFile& out, const ReadProgress& progress,
                           const std::atomic<bool>& cancel);
