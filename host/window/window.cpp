/*
 * Shows the page in a GTK window with a WebKit view and carries JSON text between the page and the
 * PageEndpoint. A string posted by the page reaches onScriptMessage, goes to the endpoint's
 * request, and the reply comes back through onMainThread to deliver, which runs it as script in
 * the page; events from the subscription take the same last leg. The page's own files are answered
 * by serveAsset, while onDecidePolicy decides where the view may go. runWindow keeps the shared
 * Window on its stack and lends its address to the handlers, so everything they read must be set
 * before the page loads.
 */
#include "host/window/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "host/log/trace_log.hpp"
#include "host/window/assets.hpp"

namespace pv::host {
namespace {

// The scheme here, the one in kPageUrl and the literal prefix put into allowedOrigin in runWindow
// must agree: change one alone and the page is either not served or refused as a foreign
// navigation.
constexpr char kScheme[] = "pellam";
constexpr char kPageUrl[] = "pellam://app/index.html";
// Must equal the detail in the "script-message-received::pv" signal name, or messages from the
// page reach no handler.
constexpr char kBridgeName[] = "pv";

// State shared by the GTK and WebKit callbacks, which get it as a raw pointer. The view and window
// belong to GTK and are only borrowed here. The members are read and changed on the main thread,
// so there is no lock.
struct Window {
  WindowOptions options;
  boundary::PageEndpoint* page = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::shared_ptr<void> events;
  std::string allowedOrigin;  // navigation never leaves the page's own origin
  bool smokeDone = false;
};

// Runs `f` on the GTK main thread; callers may be any thread.
template <class F>
void onMainThread(F f) {
  // The callable moves to the heap because the caller's frame may be gone when GLib runs it.
  // GLib's destroy notify deletes it after the single run. When the caller is already on the main
  // thread, GLib may run it at once, before this function returns.
  auto* heap = new F(std::move(f));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<F*>(data))();
        // Makes the call one-shot; G_SOURCE_CONTINUE would repeat it on a callable meant to run
        // once.
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<F*>(data); });
}

// Must run on the main thread, as WebKit calls do. The script tests window.__pellam first, so a
// message that arrives before the page has set up its receiver is dropped quietly and is not
// queued.
void deliver(Window* w, const std::string& json) {
  // runWindow clears the view once the main loop has ended.
  if (!w->view) return;
  // JSON text is a valid script expression, so it can be handed over as a literal.
  const std::string script = "window.__pellam && window.__pellam.receive(" + json + ");";
  // The length -1 means the script is read up to its terminating NUL. No callback is given, so an
  // exception thrown by the page's receiver is not reported here.
  webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

// Answers one request for the custom scheme from the assets findAsset knows. A path it does not
// know ends as a failed load with a not-found error, not as a page with status 404.
void serveAsset(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = findAsset(path ? path : "/");
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The body is moved, not copied, into a heap string that the GBytes then owns: its free function
  // deletes the string when the last reference goes, which can be well after this function returns
  // because WebKit reads the stream later. The mime text stays in the asset and is still usable
  // below.
  auto* body = new std::string(std::move(asset->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->mime.c_str());
  // The policy travels as a response header on each asset, so the page is bound by it before any
  // of its markup is parsed.
  soup_message_headers_append(headers, "Content-Security-Policy",
                              std::string(kContentSecurityPolicy).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // The response takes over the headers, which is why they are not released with the objects
  // below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only our own references; the response keeps the stream and the stream keeps the
  // bytes for as long as WebKit needs them.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Starts an asynchronous snapshot and returns; the callback runs later from the main loop. It
// closes the window whether or not the snapshot worked, so an unattended run ends either way, and
// a failed snapshot is told on standard error.
void finishSmoke(Window* w) {
  webkit_web_view_get_snapshot(
      w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* w = static_cast<Window*>(data);
        GError* error = nullptr;
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (surface) {
          cairo_surface_write_to_png(surface, w->options.smokeScreenshot.c_str());
          cairo_surface_destroy(surface);
        } else {
          std::fprintf(stderr, "snapshot failed: %s\n", error ? error->message : "?");
          if (error) g_error_free(error);
        }
        // Closing destroys the window, whose "destroy" handler quits the main loop and lets
        // runWindow return.
        gtk_window_close(GTK_WINDOW(w->window));
      },
      w);
}

// Takes one request from the page. Anything but a JavaScript string is ignored without a reply, so
// the page has to serialize its requests itself.
void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* w = static_cast<Window*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  std::string message(text);
  g_free(text);

  bool isReady = false;
  if (!w->options.smokeScreenshot.empty() && !w->smokeDone) {
    // Only smoke runs pay for this parse. With exceptions off, malformed text gives a discarded
    // value that is no object, so isReady stays false and the message still goes to the endpoint.
    // It must come before the move below empties the message.
    const auto req = nlohmann::json::parse(message, nullptr, false);
    isReady = req.is_object() && req.value("op", "") == "app.ready";
  }
  w->page->request(std::move(message), [w, isReady](const std::string& reply) {
    // The reply is captured by value because the reference may not outlive the endpoint's
    // callback. It is delivered before the snapshot is requested, and smokeDone is tested again
    // here since two ready requests can be under way together; the first reply wins.
    onMainThread([w, reply, isReady] {
      deliver(w, reply);
      if (isReady && !w->smokeDone) {
        w->smokeDone = true;
        finishSmoke(w);
      }
    });
  });
}

// TRUE tells WebKit the decision has been made here, FALSE leaves it to WebKit's default handling.
// Requests for a new window are refused whatever their target.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  if (target.rfind(w->allowedOrigin, 0) == 0) return FALSE;
  trace("window: refused navigation away from the page");
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The underscore in a label marks its mnemonic letter. A null accelerator group or key 0 gives an
// item without a shortcut, as Zoom uses. The data pointer is kept by the signal, so it must live
// as long as the menu.
void addMenuItem(GtkWidget* menu, const char* label, GtkAccelGroup* accel, guint key,
                 GdkModifierType mods, GCallback cb, gpointer data) {
  GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
  if (accel && key) gtk_widget_add_accelerator(item, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
  g_signal_connect(item, "activate", cb, data);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
}

// Returns the inner menu that takes the items, not the entry shown in the bar.
GtkWidget* submenu(GtkWidget* bar, const char* label) {
  GtkWidget* top = gtk_menu_item_new_with_mnemonic(label);
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  return menu;
}

// The command is a template argument because the GTK signal has room for one data pointer, and
// that carries the Window. A string literal cannot be a template argument, hence the named arrays
// below.
template <const char* Command>
void editingCommand(GtkMenuItem*, gpointer data) {
  webkit_web_view_execute_editing_command(static_cast<Window*>(data)->view, Command);
}
constexpr char kCut[] = WEBKIT_EDITING_COMMAND_CUT;
constexpr char kCopy[] = WEBKIT_EDITING_COMMAND_COPY;
constexpr char kPaste[] = WEBKIT_EDITING_COMMAND_PASTE;
constexpr char kSelectAll[] = WEBKIT_EDITING_COMMAND_SELECT_ALL;
constexpr char kUndo[] = WEBKIT_EDITING_COMMAND_UNDO;
constexpr char kRedo[] = WEBKIT_EDITING_COMMAND_REDO;

// The usual application menu: quit, editing, window size.
GtkWidget* standardMenu(Window* w, GtkAccelGroup* accel) {
  GtkWidget* bar = gtk_menu_bar_new();
  const auto ctrl = GDK_CONTROL_MASK;
  const auto ctrlShift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  GtkWidget* app = submenu(bar, "_Pellam Vault");
  addMenuItem(app, "_Quit", accel, GDK_KEY_q, ctrl,
              G_CALLBACK(+[](GtkMenuItem*, gpointer d) { gtk_window_close(GTK_WINDOW(static_cast<Window*>(d)->window)); }), w);
  GtkWidget* edit = submenu(bar, "_Edit");
  addMenuItem(edit, "_Undo", accel, GDK_KEY_z, ctrl, G_CALLBACK(editingCommand<kUndo>), w);
  addMenuItem(edit, "_Redo", accel, GDK_KEY_z, ctrlShift, G_CALLBACK(editingCommand<kRedo>), w);
  addMenuItem(edit, "Cu_t", accel, GDK_KEY_x, ctrl, G_CALLBACK(editingCommand<kCut>), w);
  addMenuItem(edit, "_Copy", accel, GDK_KEY_c, ctrl, G_CALLBACK(editingCommand<kCopy>), w);
  addMenuItem(edit, "_Paste", accel, GDK_KEY_v, ctrl, G_CALLBACK(editingCommand<kPaste>), w);
  addMenuItem(edit, "Select _All", accel, GDK_KEY_a, ctrl, G_CALLBACK(editingCommand<kSelectAll>), w);
  GtkWidget* win = submenu(bar, "_Window");
  addMenuItem(win, "_Minimize", accel, GDK_KEY_m, ctrl,
              G_CALLBACK(+[](GtkMenuItem*, gpointer d) { gtk_window_iconify(GTK_WINDOW(static_cast<Window*>(d)->window)); }), w);
  addMenuItem(win, "_Zoom", nullptr, 0, ctrl,
              G_CALLBACK(+[](GtkMenuItem*, gpointer d) {
                auto* gw = GTK_WINDOW(static_cast<Window*>(d)->window);
                if (gtk_window_is_maximized(gw)) gtk_window_unmaximize(gw);
                else gtk_window_maximize(gw);
              }), w);
  return bar;
}

}  // namespace

int runWindow(const WindowOptions& options, boundary::PageEndpoint& page, int argc, char** argv) {
  // Fails when no display can be opened, for example in a session without a desktop; nothing has
  // been created by then.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "error while running PellamVault\n");
    return 1;
  }
  Window w;
  w.options = options;
  w.page = &page;

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, kScheme, serveAsset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // A custom scheme is not a secure context by default, and browser features limited to secure
  // contexts would be withheld from the page.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Connected before the handler is registered, so no message can arrive while nobody listens.
  g_signal_connect(content, "script-message-received::pv", G_CALLBACK(onScriptMessage), &w);
  webkit_user_content_manager_register_script_message_handler(content, kBridgeName);

  w.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  // The view holds its own reference to the manager.
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(w.view);
  webkit_settings_set_enable_developer_extras(settings, options.developerExtras);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(onDecidePolicy), &w);

  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w.window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w.window), 1200, 800);
  GdkGeometry geometry{};
  geometry.min_width = 980;
  geometry.min_height = 640;
  gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  g_signal_connect(w.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);

  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(w.window), accel);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), standardMenu(&w, accel), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(w.view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(w.window), box);

  // Events may come from any thread, so each is copied and passed to the main thread. The callback
  // refers to the local w, which is why the handle is dropped below before w goes out of scope.
  w.events = page.subscribe([&w](const std::string& event) {
    onMainThread([&w, event] { deliver(&w, event); });
  });

  const std::string url = options.devServerUrl.empty() ? kPageUrl : options.devServerUrl;
  // Set before the load starts, because the first load passes through onDecidePolicy as well.
  w.allowedOrigin = options.devServerUrl.empty() ? "pellam://app/" : options.devServerUrl;
  webkit_web_view_load_uri(w.view, url.c_str());
  gtk_widget_show_all(w.window);
  gtk_main();

  w.events.reset();
  w.view = nullptr;
  return 0;
}

}  // namespace pv::host
