// The user's locale settings, as the library sees them on this platform.
//
// They come from the process environment, looked up in the order the C library uses:
// LC_ALL, then LC_NUMERIC, then LANG (for example "de_DE.UTF-8"). "C", "POSIX" and an unset
// environment mean US English. Hosts and tests may override either setting for the whole
// process; an override wins over the environment until it is cleared again. Nothing is
// cached: every call reads the setting anew, as the library's callers expect.
#pragma once

#include <string>

namespace partfam::platform {

// The decimal separator of the user's locale ("." or ",", or whatever the locale defines).
char16_t UserDecimalSeparator();

// The digit-group separator of the user's locale ("," for English, "." for German, ...).
char16_t UserGroupSeparator();

// The numeric locale identifier of the user's locale, as the file names of the disk cache use
// it (1033 for US English, 1031 for German, ...). Unknown locales map to 1033.
int UserLocaleId();

// The locale name in force: the override, else the environment's ("C" when none is set).
std::string UserLocaleName();

// Overrides. An empty name or a zero character clears the override.
void SetUserLocaleOverride(const std::string& localeName);
void SetDecimalSeparatorOverride(char16_t separator);

} // namespace partfam::platform
