#pragma once
// The compiled-in table of every persisted setting: type, store location, mirror flag, default and validator.

#include <cstddef>

#include "Foundation/CKXSingleton.h"
#include "LX4/CKXObject.h"

// The rows are one static, immutable array and every lookup is a static function over it, so a lookup needs
// no instance: releasing the singleton (the configuration manager does so in its destructor) while another
// thread still walks the table frees nothing that thread uses. Lookups take key texts; a key from a server
// answer finds its row when its text is equal.
class CKXConfigCommon : public CKXObject, public CKXSingleton<CKXConfigCommon>
{
public:
    enum EKXSettingType
    {
        KX_SETTING_INT = 0,
        KX_SETTING_BOOL = 1,
        KX_SETTING_STRING = 2,
        KX_SETTING_LONGLONG = 3
    };

    // Store locations, named after their files.
    enum EKXConfigLocation
    {
        KX_PROD_IND_USER_IND = 0,
        KX_PROD_DEP_USER_IND = 1,
        KX_PROD_IND_USER_DEP = 2,
        KX_PROD_DEP_USER_DEP = 3,
        KX_LOCATION_COUNT = 4
    };

    // Applied to int and long long reads after a successful parse; bool and string values are never checked.
    enum EKXValidator
    {
        KX_VALIDATE_NONE = -1,
        KX_VALIDATE_PERCENT = 0,      // 0..100
        KX_VALIDATE_NON_NEGATIVE = 1, // >= 0
        KX_VALIDATE_LOG_LEVEL = 2     // 0..5
    };

    struct SettingProperty
    {
        int type;
        int location;
        bool inReg;
        // Never null in the table; the empty text is a real default.
        wchar_t const* defValue;
        int validator;
    };

    struct Row
    {
        wchar_t const* key;
        SettingProperty property;
    };

    // The rows in the table's order, for the stores that walk the whole table.
    class Rows
    {
    public:
        Row const* begin() const;
        Row const* end() const;
        std::size_t size() const;
    };

    ~CKXConfigCommon() override = default;

    static Rows AllRows() { return Rows(); }
    // The row of a key, or null for a key that is not in the table (also for a null key).
    static Row const* FindRow(wchar_t const* key);

    static wchar_t const* GetDefValue(wchar_t const* key);
    static int GetConfigLocation(wchar_t const* key);
    static bool InReg(wchar_t const* key);
    static int GetValidatorType(wchar_t const* key);
    // Whether a parsed number passes a validator; an unknown validator accepts everything.
    static bool Validate(int validator, long long value);

    // The range in which a setting that the receiving server may tune keeps the library working: the server
    // cannot make a trim delete every unsent transcript, a file per waypoint, a worker that never sleeps or a
    // transfer that holds the pass lock for hours.
    struct ServerRange
    {
        wchar_t const* key;
        long long floor;
        long long ceiling;
    };
    // The range of a key that the server may tune; null for every other key.
    static ServerRange const* FindServerRange(wchar_t const* key);

private:
    friend class CKXSingleton<CKXConfigCommon>;
    CKXConfigCommon() = default;
};
