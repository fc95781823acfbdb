#pragma once
// The preference-store mirror of one settings location: the table's mirrored keys of that location.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Config/CKXConfig.h"
#include "Config/CKXConfigCommon.h"
#include "Platform/CKXFileDescriptor.h"

// Locations 0 and 1 live in the machine-wide scope of the preference store, 2 and 3 in the current user's.
// Values go to the store in the form of their row's type (int and bool rows as numbers, long long rows as
// 64-bit numbers, string rows as texts) and are cached as value texts. Every write reaches the store at once,
// whatever save says. The cache, and each store access with it, is guarded by m_mutex (of CKXConfig), so the
// cache and the store see one key's writes in the same order; a read without reload still waits while another
// thread's write of this mirror is on its way to the disk.
class CKXRegConfig : public CKXConfig
{
public:
    explicit CKXRegConfig(int location);
    ~CKXRegConfig() override;

    // Reads every mirrored key of this location into the cache; keys absent from the store keep their cached text.
    void LoadConfig() override;
    // With reload: the store's value of a key of the table (null when the store has none, the cache then keeps
    // its text). Without: the cached text, an empty one included, or null when the key is not cached.
    wchar_t const* GetValue(wchar_t const* key, bool reload) override;
    // Caches the text and writes it in its row's form; a text that does not start with a number is not written
    // to a number row, and a key outside the table is only cached.
    void SetValue(wchar_t const* key, wchar_t const* value, bool save) override;
    // SetValue for several keys, written to the store in one write; copies of the settings files' values and
    // defaults, which the next start derives again, may go KX_REDERIVABLE.
    void SetValues(std::vector<std::pair<std::wstring, std::wstring>> const& values,
                   CKXFileDescriptor::EKXDurability durability);

    int GetLocation() const { return m_location; }
    // SCOPE_TYPE of the location, or -1 for a location outside 0..3.
    int GetScope() const { return m_scope; }

private:
    // The stored value of a row as a value text; nullopt when absent or not of the row's form.
    std::optional<std::wstring> ReadPreference(CKXConfigCommon::Row const& row) const;
    void WritePreference(CKXConfigCommon::Row const& row, std::wstring const& value) const;

    int const m_location;
    int const m_scope;
};
