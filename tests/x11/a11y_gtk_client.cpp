// A GTK window for the accessibility tests: a plain entry, a password entry
// and a button. It prints "ready" once its window has the input focus, then
// answers one line per command read from standard input:
//   focus plain | focus password   -> "ok"
//   select S E                     -> "ok" (selects characters S..E of the plain entry)
//   where plain | password | show | button
//                                  -> "x y width height" in screen pixels
//   text password                  -> the password entry's text
//   show on | show off             -> "ok" (ticks or clears "Show password")
//   title T                        -> "ok" (the window's title becomes T)
//   clear plain | password         -> "ok" (empties that entry and focuses it)
//   text plain                     -> the plain entry's text
//   hang MS                        -> "ok", then the window answers nothing for MS milliseconds
// With "--unfocused" it leaves the input focus where it is and prints
// "ready" once its window is shown.
// Below the password entry a "Show password" check button shows its text
// while checked, as sign-in dialogs do. Its tool bar holds a combo box named "Name Box" showing "C4" and an
// unnamed entry showing "Z9", as a spreadsheet's name box and cell field.
// End of input ends it.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

GtkWidget* g_window = nullptr;
GtkWidget* g_plain = nullptr;
GtkWidget* g_password = nullptr;
GtkWidget* g_button = nullptr;
GtkWidget* g_show = nullptr;
bool g_ready = false;
bool g_unfocused = false;

void reply(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer) {
  if (!g_ready) {
    g_ready = true;
    reply("ready");
  }
  return FALSE;
}

gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer) {
  if (g_unfocused) {
    g_ready = true;
    reply("ready");
    return FALSE;
  }
  // Without a window manager nobody else gives the window the focus.
  gdk_window_focus(gtk_widget_get_window(widget), GDK_CURRENT_TIME);
  return FALSE;
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* raw = nullptr;
  gsize length = 0;
  if (g_io_channel_read_line(channel, &raw, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return FALSE;
  }
  std::string line(raw, length);
  g_free(raw);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  int start = 0, end = 0, hang_ms = 0;
  if (std::sscanf(line.c_str(), "hang %d", &hang_ms) == 1) {
    reply("ok");
    g_usleep(gulong(hang_ms) * 1000);
  } else if (line == "focus plain") {
    gtk_widget_grab_focus(g_plain);
    reply("ok");
  } else if (line == "focus password") {
    gtk_widget_grab_focus(g_password);
    reply("ok");
  } else if (std::sscanf(line.c_str(), "select %d %d", &start, &end) == 2) {
    gtk_widget_grab_focus(g_plain);
    gtk_editable_select_region(GTK_EDITABLE(g_plain), start, end);
    reply("ok");
  } else if (line.rfind("title ", 0) == 0) {
    gtk_window_set_title(GTK_WINDOW(g_window), line.substr(6).c_str());
    reply("ok");
  } else if (line == "clear plain" || line == "clear password") {
    GtkWidget* entry = line == "clear plain" ? g_plain : g_password;
    gtk_entry_set_text(GTK_ENTRY(entry), "");
    gtk_widget_grab_focus(entry);
    reply("ok");
  } else if (line == "text plain") {
    reply(gtk_entry_get_text(GTK_ENTRY(g_plain)));
  } else if (line == "show on" || line == "show off") {
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(g_show), line == "show on");
    reply("ok");
  } else if (line == "text password") {
    reply(gtk_entry_get_text(GTK_ENTRY(g_password)));
  } else if (line.rfind("where ", 0) == 0) {
    const std::string name = line.substr(6);
    GtkWidget* widget = name == "plain"      ? g_plain
                        : name == "password" ? g_password
                        : name == "show"     ? g_show
                        : name == "button"   ? g_button
                                             : nullptr;
    if (!widget) {
      reply("unknown");
      return TRUE;
    }
    int ox = 0, oy = 0, bx = 0, by = 0;
    gdk_window_get_origin(gtk_widget_get_window(g_window), &ox, &oy);
    gtk_widget_translate_coordinates(widget, g_window, 0, 0, &bx, &by);
    reply(std::to_string(ox + bx) + " " + std::to_string(oy + by) + " " +
          std::to_string(gtk_widget_get_allocated_width(widget)) + " " +
          std::to_string(gtk_widget_get_allocated_height(widget)));
  } else {
    reply("unknown");
  }
  return TRUE;
}

void on_show_toggled(GtkToggleButton* toggle, gpointer) {
  gtk_entry_set_visibility(GTK_ENTRY(g_password), gtk_toggle_button_get_active(toggle));
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  g_unfocused = argc > 1 && std::strcmp(argv[1], "--unfocused") == 0;
  g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(g_window), "Sarvik accessibility test");
  gtk_window_move(GTK_WINDOW(g_window), 40, 30);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  g_plain = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(g_plain), "hello entry");
  g_password = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(g_password), FALSE);
  gtk_entry_set_text(GTK_ENTRY(g_password), "hunter2");
  g_button = gtk_button_new_with_label("Press me");
  gtk_box_pack_start(GTK_BOX(box), g_plain, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), g_password, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), g_button, FALSE, FALSE, 0);
  GtkWidget* toolbar = gtk_toolbar_new();
  GtkWidget* name_box = gtk_combo_box_text_new_with_entry();
  gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(name_box))), "C4");
  atk_object_set_name(gtk_widget_get_accessible(name_box), "Name Box");
  GtkWidget* cell_field = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(cell_field), "Z9");
  for (GtkWidget* field : {name_box, cell_field}) {
    GtkToolItem* item = gtk_tool_item_new();
    gtk_container_add(GTK_CONTAINER(item), field);
    gtk_toolbar_insert(GTK_TOOLBAR(toolbar), item, -1);
  }
  gtk_box_pack_start(GTK_BOX(box), toolbar, FALSE, FALSE, 0);
  // Last, so the widgets above keep their places.
  g_show = gtk_check_button_new_with_label("Show password");
  g_signal_connect(g_show, "toggled", G_CALLBACK(on_show_toggled), nullptr);
  gtk_box_pack_start(GTK_BOX(box), g_show, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(g_window), box);
  g_signal_connect(g_window, "map-event", G_CALLBACK(on_map), nullptr);
  g_signal_connect(g_window, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
  g_signal_connect(g_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(g_window);

  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);
  gtk_main();
  g_io_channel_unref(input);
  return 0;
}
