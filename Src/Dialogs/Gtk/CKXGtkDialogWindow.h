#pragma once
// One consent dialog drawn in a GTK window: its controls, kept in step with the library's dialog, and its modal run.

#include <map>
#include <string>

#include <gtk/gtk.h>

#include <LX4/CKXDialogPresenter.h>

// Everything the window shows comes from the CKXDialog, re-read after each thing the user does; everything the
// user does goes to the CKXDialog, which decides. The window never changes a control on its own: an edit the
// dialog refuses is taken back, a click on a disabled control never reaches it.
class CKXGtkDialogWindow
{
public:
    explicit CKXGtkDialogWindow(CKXDialog& dialog);
    ~CKXGtkDialogWindow();
    CKXGtkDialogWindow(CKXGtkDialogWindow const&) = delete;
    CKXGtkDialogWindow& operator=(CKXGtkDialogWindow const&) = delete;

    // Shows the window and runs its loop until the dialog ends or End is called.
    void Run();
    // On GTK's thread: ends the loop and an alert shown over the window.
    void End();
    // A message over the window; the index of the button the user picked.
    int RunAlert(int style, char const* title, char const* message, int buttonCount, char const* const* buttons);

private:
    struct Control
    {
        std::string outlet;
        int kind = -1;
        GtkWidget* widget = nullptr;  // what is shown and hidden
        GtkWidget* content = nullptr; // what shows the text or state
        bool link = false;
        std::string shownText;
        std::string toggles; // the check box whose title this label is
    };

    void Build();
    GtkWidget* BuildControl(Control& control);
    void AddButton(Control& control, GtkWidget* buttons);
    // Shows the dialog's state; quits when the dialog has ended.
    void Sync();
    void SyncText(Control& control);
    void AfterUserAction();
    void ShowClosable();
    void MakeTransient();
    void WriteLayout();
    // The text an edit of a text view's buffer would leave: the text between from and to replaced by inserted.
    static std::string ProposedText(GtkTextBuffer* buffer, GtkTextIter const* from, GtkTextIter const* to,
                                    char const* inserted, int length);

    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer self);
    static gboolean OnTextKey(GtkWidget*, GdkEventKey* event, gpointer control);
    static void OnClicked(GtkWidget* widget, gpointer self);
    static void OnToggled(GtkToggleButton* button, gpointer self);
    static void OnEntryChanged(GtkEditable* editable, gpointer self);
    static void OnBufferInsert(GtkTextBuffer* buffer, GtkTextIter* location, gchar* text, gint length, gpointer self);
    static void OnBufferDelete(GtkTextBuffer* buffer, GtkTextIter* start, GtkTextIter* end, gpointer self);
    static void OnBufferChanged(GtkTextBuffer* buffer, gpointer self);
    static gboolean OnTitleClicked(GtkWidget* widget, GdkEventButton* event, gpointer self);
    bool OfferBufferEdit(GtkTextBuffer* buffer, std::string const& proposed);
    static gboolean OnLink(GtkLabel* label, gchar const* uri, gpointer self);
    static gboolean OnDrawBackground(GtkWidget* widget, cairo_t* cr, gpointer self);
    static gboolean OnDrawn(GtkWidget*, cairo_t*, gpointer self);

    Control* ControlOf(GtkWidget* widget);

    CKXDialog& m_dialog;
    GtkWidget* m_window = nullptr;
    GMainLoop* m_loop = nullptr;
    GdkPixbuf* m_background = nullptr;
    GtkWidget* m_noRadio = nullptr; // the hidden member of the radio group, checked while no radio button is
    GtkWidget* m_alert = nullptr;   // the alert shown over the window, if any
    int m_closableShown = -1;       // whether the frame offers to close the window; -1 before it was set
    std::map<std::string, Control> m_controls;
    std::map<GtkWidget*, std::string> m_outletOf;
    std::string m_focused;
    bool m_syncing = false; // set while the window shows the dialog's state, whose signals are not the user's
};
