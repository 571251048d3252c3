/*
 * Works out the user's decimal separator, group separator and numeric locale ID by settling on a
 * locale name and then asking the C library or a built-in table about it. The name is the
 * process-wide override if one is set, otherwise the first non-empty environment variable.
 * Separators come from the installed locale when it yields a single UTF-16 unit and from the table
 * otherwise, while the ID is taken from the table alone. A mutex guards the override name and the
 * separator override is atomic, so setters and readers on different threads don't race on them.
 */
#include "platform/Locale.h"

#include <langinfo.h>
#include <locale.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "text/Utf.h"

namespace partfam::platform {

namespace {

std::mutex g_overrideMutex;
std::string g_localeOverride;
// Zero means that no override is set, which is why the readers can test the loaded value directly.
std::atomic<char16_t> g_separatorOverride{0};

struct LanguageInfo {
    const char* prefix; // language, or language_TERRITORY where the territory matters
    int lcid;
    char16_t decimal;
    char16_t group;
};

// Used when the environment's locale is not installed on the machine (minimal containers carry
// only C.UTF-8), so the answer does not depend on which locales happen to be generated.
// Longer prefixes come first so that "de_CH" wins over "de".
const LanguageInfo kLanguages[] = {
    {"de_CH", 2055, u'.', u'\''}, {"de_AT", 3079, u',', u'.'}, {"fr_CA", 3084, u',', u' '},
    {"fr_CH", 4108, u'.', u'\''}, {"en_GB", 2057, u'.', u','}, {"en_AU", 3081, u'.', u','},
    {"en_CA", 4105, u'.', u','},  {"es_MX", 2058, u'.', u','}, {"pt_BR", 1046, u',', u'.'},
    {"zh_TW", 1028, u'.', u','},  {"en", 1033, u'.', u','},    {"de", 1031, u',', u'.'},
    {"fr", 1036, u',', u' '},     {"es", 3082, u',', u'.'},    {"it", 1040, u',', u'.'},
    {"nl", 1043, u',', u'.'},     {"pt", 2070, u',', u' '},    {"sv", 1053, u',', u' '},
    {"da", 1030, u',', u'.'},     {"fi", 1035, u',', u' '},    {"nb", 1044, u',', u' '},
    {"no", 1044, u',', u' '},     {"pl", 1045, u',', u' '},    {"cs", 1029, u',', u' '},
    {"sk", 1051, u',', u' '},     {"hu", 1038, u',', u' '},    {"ru", 1049, u',', u' '},
    {"uk", 1058, u',', u' '},     {"tr", 1055, u',', u'.'},    {"el", 1032, u',', u'.'},
    {"ja", 1041, u'.', u','},     {"zh", 2052, u'.', u','},    {"ko", 1042, u'.', u','},
    {"he", 1037, u'.', u','},     {"ar", 1025, u'.', u','},    {"hi", 1081, u'.', u','},
    {"th", 1054, u'.', u','},     {"ro", 1048, u',', u'.'},    {"sl", 1060, u',', u'.'},
    {"hr", 1050, u',', u'.'},     {"bg", 1026, u',', u' '},    {"lt", 1063, u',', u' '},
    {"lv", 1062, u',', u' '},     {"et", 1061, u',', u' '},    {"ca", 1027, u',', u'.'},
};
const LanguageInfo kUsEnglish = {"en_US", 1033, u'.', u','};

std::string EnvironmentLocale() {
    for (const char* name : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const char* value = std::getenv(name);
        // An empty variable counts as unset: with LC_ALL="" and LANG="de_DE.UTF-8" the result is
        // the German name.
        if (value && *value)
            return value;
    }
    return "C";
}

const LanguageInfo& Lookup(const std::string& locale) {
    if (locale.empty() || locale == "C" || locale == "POSIX" || locale.rfind("C.", 0) == 0)
        return kUsEnglish;
    for (const LanguageInfo& info : kLanguages) {
        const size_t n = std::strlen(info.prefix);
        // The prefix must end where a part of the name ends: "en" accepts "en_NZ.UTF-8" but not
        // "eng". A successful compare means the name has at least n characters, so locale[n] is
        // read only when one follows the prefix.
        if (locale.compare(0, n, info.prefix) == 0 &&
            (locale.size() == n || locale[n] == '_' || locale[n] == '.' || locale[n] == '@' || locale[n] == '-'))
            return info;
    }
    return kUsEnglish;
}

// The separator as the installed locale defines it, when the locale is installed.
char16_t InstalledSeparator(const std::string& locale, nl_item item) {
    locale_t loc = newlocale(LC_NUMERIC_MASK, locale.c_str(), static_cast<locale_t>(nullptr));
    if (!loc)
        return 0;
    // The returned text belongs to the locale object, so it has to be converted before freelocale.
    const char* text = nl_langinfo_l(item, loc);
    const std::u16string wide = text ? ToUtf16(text) : std::u16string();
    freelocale(loc);
    // Zero sends the caller to the table. The C locale, for example, defines no group separator,
    // so "C" ends up with the comma of kUsEnglish.
    return wide.size() == 1 ? wide[0] : 0;
}

} // namespace

std::string UserLocaleName() {
    {
        std::lock_guard<std::mutex> lock(g_overrideMutex);
        if (!g_localeOverride.empty())
            return g_localeOverride;
    }
    return EnvironmentLocale();
}

char16_t UserDecimalSeparator() {
    if (const char16_t forced = g_separatorOverride.load())
        return forced;
    const std::string locale = UserLocaleName();
    if (const char16_t installed = InstalledSeparator(locale, RADIXCHAR))
        return installed;
    return Lookup(locale).decimal;
}

char16_t UserGroupSeparator() {
    // The decimal separator override has no effect here; only the locale name decides.
    const std::string locale = UserLocaleName();
    if (const char16_t installed = InstalledSeparator(locale, THOUSEP))
        return installed;
    return Lookup(locale).group;
}

int UserLocaleId() {
    return Lookup(UserLocaleName()).lcid;
}

void SetUserLocaleOverride(const std::string& localeName) {
    std::lock_guard<std::mutex> lock(g_overrideMutex);
    g_localeOverride = localeName;
}

void SetDecimalSeparatorOverride(char16_t separator) {
    g_separatorOverride.store(separator);
}

} // namespace partfam::platform
