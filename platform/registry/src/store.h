// In-memory form of the registry and its .reg text encoding. No I/O and no locking here, so
// the parser can be fuzzed and tested on plain strings.
#pragma once

#include "registry/registry.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reg::detail {

struct Value {
    std::string name; // as first set; "" is the default value
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct Key {
    std::string name;
    std::vector<Value> values; // in the order first set
    std::vector<Key> subkeys;  // sorted by Fold(name)

    Key* Find(std::string_view name);
    const Key* Find(std::string_view name) const;
    // Returns the existing or a new sub-key, keeping the order.
    Key& Add(std::string_view name, bool* created = nullptr);
    bool Remove(std::string_view name);
    Value* FindValue(std::string_view name);
    const Value* FindValue(std::string_view name) const;
    void SetValue(std::string_view name, DWORD type, std::vector<BYTE> data);
    bool RemoveValue(std::string_view name);
};

// The roots this registry keeps, in file order.
constexpr int kRootCount = 4;
extern const std::array<const char*, kRootCount> kRootNames;
// Index of a predefined root handle, or -1.
int RootIndex(HKEY key);
int RootIndexByName(std::string_view name);

struct Hive {
    std::array<Key, kRootCount> roots;
    Hive();
};

// Names compare like the platform's: ASCII letters without regard to case, other bytes exactly.
std::string Fold(std::string_view s);
bool NameEquals(std::string_view a, std::string_view b);
// A name that fits the line-based file: no control characters; key names also no backslash.
bool ValidValueName(std::string_view name);
bool ValidKeyName(std::string_view name);
// Splits a sub-key path on backslashes, dropping empty parts; false when a part is invalid.
bool SplitPath(std::string_view path, std::vector<std::string>* parts);

struct ParseError {
    int line = 0;
    std::string reason;
};

extern const char* const kHeader;

std::optional<Hive> Parse(std::string_view text, ParseError* error);
std::string Serialize(const Hive& hive);

} // namespace reg::detail
