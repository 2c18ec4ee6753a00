// wx 3.2 on GTK 3: Debian's wx is built without wxAccessible, so names and
// roles are set on the GTK widgets' ATK objects directly.
#include "dialogs/native.h"

#include <gtk/gtk.h>
#include <wx/toplevel.h>
#include <wx/window.h>

namespace ds::dialogs::native {

namespace {

void name_widget(GtkWidget* widget, const char* name) {
    if (widget == nullptr) return;
    if (AtkObject* accessible = gtk_widget_get_accessible(widget))
        atk_object_set_name(accessible, name);
}

void no_focus_for_toggles(GtkWidget* widget, gpointer) {
    if (GTK_IS_TOGGLE_BUTTON(widget)) {
        gtk_widget_set_can_focus(widget, FALSE);
    } else if (GTK_IS_CONTAINER(widget)) {
        gtk_container_forall(GTK_CONTAINER(widget), no_focus_for_toggles, nullptr);
    }
}

}  // namespace

void set_accessible_name(wxWindow* field, const wxString& name) {
    GtkWidget* widget = field->GetHandle();
    const wxScopedCharBuffer utf8 = name.utf8_str();
    name_widget(widget, utf8.data());
    // The part that takes the focus may sit inside: a combo box's entry, a
    // multi-line field's text view inside its scrolled window.
    if (widget != nullptr && GTK_IS_BIN(widget))
        name_widget(gtk_bin_get_child(GTK_BIN(widget)), utf8.data());
}

void drop_inner_tab_stops(wxWindow* field) {
    GtkWidget* widget = field->GetHandle();
    if (widget == nullptr || !GTK_IS_COMBO_BOX(widget)) return;
    gtk_container_forall(GTK_CONTAINER(widget), no_focus_for_toggles, nullptr);
}

void set_role(wxTopLevelWindow* window, Role role) {
    GtkWidget* widget = window->GetHandle();
    if (widget == nullptr) return;
    if (AtkObject* accessible = gtk_widget_get_accessible(widget))
        atk_object_set_role(accessible, role == Role::alert ? ATK_ROLE_ALERT : ATK_ROLE_DIALOG);
}

void settle() {
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

}  // namespace ds::dialogs::native
