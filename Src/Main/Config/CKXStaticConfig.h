#pragma once
// Typed access to every setting by key: the choice of store, parsing, validation and defaults written back.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CKXConfig;
class CKXXMLConfig;

// Owns the four XML stores and, while "WindowsRegistryAffinity" is on, the preference-store mirrors of
// locations 0 and 2. No lock of its own: each store guards itself, so any thread may call it. Texts returned
// point into a store or to a default constant and stay valid while this object lives; callers copy them.
class CKXStaticConfig
{
public:
    // The product-independent and product-dependent relative folders of the run-time configuration. Applies
    // the "Mode" setting to the run mode of the process, except that the trial participation mode (which
    // assumes consent) is taken only from a file that no other user can have written.
    CKXStaticConfig(wchar_t const* productIndependentFolder, wchar_t const* productDependentFolder);
    ~CKXStaticConfig();

    CKXStaticConfig(CKXStaticConfig const&) = delete;
    CKXStaticConfig& operator=(CKXStaticConfig const&) = delete;

    // A missing value is replaced by the key's default, which is written back and saved. A key outside the
    // settings table reads as the empty text (typed reads as false or 0) and nothing is written.
    wchar_t const* GetString(wchar_t const* key, bool reload);
    // A value that does not parse, or fails the key's validator, reads as the default, which is written back
    // (saved only on a reload read).
    bool GetBool(wchar_t const* key, bool reload);
    int GetInt(wchar_t const* key, bool reload);
    long long GetLongLong(wchar_t const* key, bool reload);

    void SetValue(wchar_t const* key, wchar_t const* value, bool save);
    void SetValue(wchar_t const* key, bool value, bool save);
    void SetValue(wchar_t const* key, int value, bool save);
    void SetValue(wchar_t const* key, long long value, bool save);
    // Writes each value into its store and saves every store written once, with its last value.
    void SetValues(std::vector<std::pair<wchar_t const*, std::wstring>> const& values);

    // Adds each delta to its number setting (int or long long) and saves: each store's counters are read from its
    // file, added to and written back in one hold of the settings file lock, so processes counting at once lose
    // no update. A text that does not parse or validate counts as the key's default; a sum beyond the type's
    // range stays at its largest value.
    void AddToCounters(std::vector<std::pair<wchar_t const*, long long>> const& deltas);

    // The XML store of one location, bypassing the choice of store; null (or nothing written) outside 0..3.
    wchar_t const* GetString(int location, wchar_t const* key, bool reload);
    void SetValue(int location, wchar_t const* key, wchar_t const* value, bool save);
    // Writes value into the XML store of a location and saves it, but only while the file holds no value for the
    // key or still holds replacedText: the test and the write are made together under the file lock, so of two
    // processes that read the same text and write at once, the first wins and the other keeps the file as the
    // first left it. False when the store could not be saved.
    bool SetValueIfUnchanged(int location, wchar_t const* key, wchar_t const* value, wchar_t const* replacedText);
    // The folder of the XML store of a location, ending with "/"; null outside 0..3.
    wchar_t const* GetPath(int location);
    // Whether the store that holds the key's value was read at its last load (false when it could not be locked
    // or read, or for a key outside the table).
    bool WasStoreRead(wchar_t const* key);

    // The run mode that a "Mode" text forces (0 release, 1 beta, 2 preview, 3 trial participation), or -1 when
    // the text forces none. Compared after lower-casing.
    static int ForcedMode(std::wstring const& text);

    // While one lives, in any thread, what a store takes that the next start derives again (defaults written back
    // for missing or unusable values, the start's copies from the preference store) waits in the store unsaved:
    // it goes with the store's next save, and what is left is saved when the last hold ends. So a start that
    // finds many settings missing writes each store once, not once a key. Stored values still save at once.
    class CKXHeldSaves
    {
    public:
        CKXHeldSaves();
        ~CKXHeldSaves();
        CKXHeldSaves(CKXHeldSaves const&) = delete;
        CKXHeldSaves& operator=(CKXHeldSaves const&) = delete;
    };

private:
    CKXConfig* selectInstance(wchar_t const* key, bool xmlSide);
    CKXXMLConfig* xmlStore(int location);
    bool isXMLStore(CKXConfig const* store) const;
    void loadStoresAfterMiss();
    void syncRegAndXML();
    void applyForcedMode();
    // A default written back in place of a missing value (replacedText null) or of an unusable text.
    void writeDefault(CKXConfig* store, wchar_t const* key, wchar_t const* value, wchar_t const* replacedText,
                      bool save);
    template <typename T> bool convertAndValidate(wchar_t const* key, wchar_t const* text, T& value);
    template <typename T> T readTyped(wchar_t const* key, bool reload);
    // The text of current + delta for a counter of type T.
    template <typename T> std::wstring addedText(wchar_t const* key, wchar_t const* current, long long delta);
    template <typename T> void writeDefValueBack(wchar_t const* key, wchar_t const* replacedText, T& value, bool save);
    // Whether a save of re-derivable contents waits for the end of the holds; if so, this object is among those
    // the end saves.
    bool holdSave();
    void saveHeld();

    std::shared_ptr<CKXConfig> m_regConfig0;
    std::shared_ptr<CKXConfig> m_regConfig2;
    std::shared_ptr<CKXXMLConfig> m_xmlConfig0;
    std::shared_ptr<CKXXMLConfig> m_xmlConfig2;
    std::shared_ptr<CKXXMLConfig> m_xmlConfig3;
    std::shared_ptr<CKXXMLConfig> m_xmlConfig1;
    // The stores of locations 1 and 3 are loaded by the first miss. A thread whose first attempt began before
    // that load finished waits for it and retries, so it never writes a default over a value not yet loaded.
    std::once_flag m_loadAfterMiss;
    std::atomic<bool> m_bLoadedAfterMiss;
    bool m_bAffinity;
};
