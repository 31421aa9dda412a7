#pragma once

class BackupFile;

// Throws the ConversionError for a failure of a statement of the copy on
// `out`'s connection: the source's fault when the source caused it.
[[noreturn]] void failCopy(const BackupFile& out, int code);
