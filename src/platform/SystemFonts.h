#pragma once

// Whether the system's font engine can measure and draw a colour font whose
// glyphs are pictures, as the Linux colour emoji font's are. Qt on Windows
// measures text through the system's GDI, which cannot: under Wine, which
// offers the Linux host's fonts, it gives such glyphs arbitrary widths.
bool systemDrawsPictureFonts();
