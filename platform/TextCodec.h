// Conversion between the UTF-16 text that controls hold and the narrow text that is
// formatted, resolved and exported. The narrow encoding on Linux is UTF-8.
#pragma once
#include <string>

// UTF-16 to UTF-8. An unpaired surrogate becomes '?', the default character.
// The result ends at the first NUL of the input, as the narrow C string would.
std::string WideToAnsi(const std::u16string& text);

// UTF-8 to UTF-16. A byte sequence that is not UTF-8 becomes U+FFFD per bad byte.
// The result ends at the first NUL of the input.
std::u16string AnsiToWide(const std::string& text);
