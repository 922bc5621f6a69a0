// advapi32 registry reads over .reg text files: the system-wide file for every hive, the
// user's own file for HKEY_CURRENT_USER, or one file named by BRANDWAKE_REGISTRY for all.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include <windows.h>

static const char* RootName(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
    if (key == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
    if (key == HKEY_USERS) return "HKEY_USERS";
    if (key == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
    if (key == HKEY_CURRENT_CONFIG) return "HKEY_CURRENT_CONFIG";
    return nullptr;
}

static std::string RegistryFile(HKEY key) {
    const char* named = getenv("BRANDWAKE_REGISTRY");
    if (named != nullptr && *named != '\0') return named;
    if (key != HKEY_CURRENT_USER) return "/etc/brandwake/registry.reg";
    const char* config = getenv("XDG_CONFIG_HOME");
    if (config != nullptr && *config != '\0')
        return std::string(config) + "/brandwake/registry.reg";
    const char* home = getenv("HOME");
    if (home == nullptr || *home == '\0') return std::string();
    return std::string(home) + "/.config/brandwake/registry.reg";
}

static void TrimLineEnd(std::string& line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' ||
                             line.back() == '\t'))
        line.pop_back();
}

// Reads a quoted .reg string starting at text (which points at the opening quote); \\ and
// \" are the only escapes. Returns false for anything else.
static bool ReadQuoted(const char* text, std::string& value) {
    if (*text != '"') return false;
    value.clear();
    for (const char* p = text + 1; *p != '\0'; p++) {
        if (*p == '"') return true;
        if (*p == '\\' && (p[1] == '\\' || p[1] == '"')) p++;
        value += *p;
    }
    return false;
}

// The default value of the key named section, from a .reg file; the last one written wins,
// as it would when the file is imported.
static bool FindDefaultValue(const std::string& file, const std::string& section,
                             std::string& value) {
    FILE* fp = fopen(file.c_str(), "r");
    if (fp == nullptr) return false;
    bool found = false;
    bool inSection = false;
    std::string line;
    char buffer[4096];
    bool first = true;
    while (fgets(buffer, sizeof buffer, fp) != nullptr) {
        line.assign(buffer);
        // A physical line longer than the buffer arrives in pieces; join them.
        while (!line.empty() && line.back() != '\n' && fgets(buffer, sizeof buffer, fp))
            line += buffer;
        if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        first = false;
        TrimLineEnd(line);
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos) continue;
        const char* text = line.c_str() + start;
        if (*text == '[') {
            std::string name(text + 1);
            inSection = !name.empty() && name.back() == ']' &&
                        strcasecmp(name.substr(0, name.size() - 1).c_str(), section.c_str()) == 0;
            continue;
        }
        if (!inSection || text[0] != '@') continue;
        const char* p = text + 1;
        while (*p == ' ' || *p == '\t')
            p++;
        if (*p != '=') continue;
        p++;
        while (*p == ' ' || *p == '\t')
            p++;
        std::string quoted;
        if (ReadQuoted(p, quoted)) {
            value = quoted;
            found = true;
        }
    }
    fclose(fp);
    return found;
}

LONG WINAPI RegQueryValueA(HKEY hKey, LPCSTR lpSubKey, LPSTR lpData, PLONG lpcbData) {
    const char* root = RootName(hKey);
    if (root == nullptr) return ERROR_INVALID_HANDLE;
    std::string section = root;
    if (lpSubKey != nullptr && *lpSubKey != '\0') section += std::string("\\") + lpSubKey;
    std::string file = RegistryFile(hKey);
    std::string value;
    // A key without a default value is reported like a missing one: there is no text to give.
    if (file.empty() || !FindDefaultValue(file, section, value)) return ERROR_FILE_NOT_FOUND;
    LONG needed = (LONG)value.size() + 1;
    if (lpData == nullptr) {
        if (lpcbData != nullptr) *lpcbData = needed;
        return ERROR_SUCCESS;
    }
    if (lpcbData == nullptr) return ERROR_INVALID_PARAMETER;
    if (*lpcbData < needed) {
        *lpcbData = needed;
        return ERROR_MORE_DATA;
    }
    memcpy(lpData, value.c_str(), value.size() + 1);
    *lpcbData = needed;
    return ERROR_SUCCESS;
}
