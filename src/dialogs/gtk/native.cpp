// wx 3.2 on GTK 3: Debian's wx is built without wxAccessible, so names and
// roles are set on the GTK widgets' ATK objects directly.
#include "dialogs/native.h"

#include <gtk/gtk.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/processes.h"
#include "platform/screen_reader.h"

namespace ds::dialogs::native {

namespace {

void name_widget(GtkWidget* widget, const char* name) {
    if (widget == nullptr) return;
    if (AtkObject* accessible = gtk_widget_get_accessible(widget))
        atk_object_set_name(accessible, name);
}

void name_toggles(GtkWidget* widget, gpointer name) {
    if (GTK_IS_TOGGLE_BUTTON(widget)) {
        name_widget(widget, static_cast<const char*>(name));
    } else if (GTK_IS_CONTAINER(widget)) {
        gtk_container_forall(GTK_CONTAINER(widget), name_toggles, name);
    }
}

void unlink_label(AtkObject* label) {
    AtkRelationSet* relations = atk_object_ref_relation_set(label);
    if (relations == nullptr) return;
    while (AtkRelation* r =
               atk_relation_set_get_relation_by_type(relations, ATK_RELATION_LABEL_FOR)) {
        // The labelled control keeps the other end; drop it there as well.
        GPtrArray* targets = atk_relation_get_target(r);
        for (guint i = 0; targets != nullptr && i < targets->len; ++i) {
            auto* target = static_cast<AtkObject*>(g_ptr_array_index(targets, i));
            atk_object_remove_relationship(target, ATK_RELATION_LABELLED_BY, label);
        }
        atk_relation_set_remove(relations, r);
    }
    g_object_unref(relations);
}

// The accessibility bus tells whether a screen reader is on; a session
// without a bus, or one that does not answer quickly, counts as none.
bool bus_says_screen_reader() {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) return false;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    constexpr int kAnswerMs = 250;
    GVariant* answer = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.a11y.Status", "ScreenReaderEnabled"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kAnswerMs, nullptr, &error);
    g_object_unref(bus);
    if (answer == nullptr) {
        g_clear_error(&error);
        return false;
    }
    GVariant* value = nullptr;
    g_variant_get(answer, "(v)", &value);
    const bool on = value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) &&
                    g_variant_get_boolean(value);
    if (value != nullptr) g_variant_unref(value);
    g_variant_unref(answer);
    return on;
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
    // A plain combo box takes the focus in its button.
    if (widget != nullptr && GTK_IS_COMBO_BOX(widget))
        gtk_container_forall(GTK_CONTAINER(widget), name_toggles, const_cast<char*>(utf8.data()));
}

void set_role(wxTopLevelWindow* window, Role role) {
    GtkWidget* widget = window->GetHandle();
    if (widget == nullptr) return;
    if (AtkObject* accessible = gtk_widget_get_accessible(widget))
        atk_object_set_role(accessible, role == Role::alert ? ATK_ROLE_ALERT : ATK_ROLE_DIALOG);
}

void take_keyboard(wxTopLevelWindow* window) {
    window->Raise();
    GtkWidget* widget = window->GetHandle();
    if (widget == nullptr) return;
    if (GdkWindow* gdk = gtk_widget_get_window(widget)) gdk_window_focus(gdk, GDK_CURRENT_TIME);
}

void set_description(wxTopLevelWindow* window, const wxString& text) {
    GtkWidget* widget = window->GetHandle();
    if (widget == nullptr) return;
    if (AtkObject* accessible = gtk_widget_get_accessible(widget))
        atk_object_set_description(accessible, text.utf8_str().data());
}

void read_as_text(wxStaticText* label) {
    GtkWidget* widget = label->GetHandle();
    if (widget == nullptr) return;
    if (AtkObject* accessible = gtk_widget_get_accessible(widget)) unlink_label(accessible);
}

void make_focusable(wxStaticText* label) {
    GtkWidget* widget = label->GetHandle();
    if (widget == nullptr || !GTK_IS_LABEL(widget)) return;
    gtk_label_set_selectable(GTK_LABEL(widget), TRUE);
    gtk_widget_set_can_focus(widget, TRUE);
}

bool has_focus_within(wxWindow* control) {
    GtkWidget* widget = control->GetHandle();
    if (widget == nullptr) return false;
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    if (!GTK_IS_WINDOW(top)) return false;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(top));
    return focus != nullptr && (focus == widget || gtk_widget_is_ancestor(focus, widget));
}

bool desktop_screen_reader_running() {
    if (bus_says_screen_reader()) return true;
    const auto processes = platform::running_processes();
    return std::any_of(processes.begin(), processes.end(), [](const platform::ProcessName& p) {
        return p.name == platform::kDesktopScreenReaderProcess;
    });
}

void settle() {
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

}  // namespace ds::dialogs::native
