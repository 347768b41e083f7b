// alveriq-webview-helper: shows the front panel page in WebKitGTK inside the editor's
// window, so that GTK never runs in the host's process. One helper serves one editor and
// lives exactly as long as the editor's pipe. The wire is described in HelperProtocol.h.

#include "../HelperProtocol.h"
#include "CommandReader.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace
{
namespace proto = tarvex::webview::protocol;
namespace helper = tarvex::webview::helper;

// Defines window.__JUCE__.backend before any script of the page runs. Events to the page
// arrive through __deliver; a listener that throws does not keep the others from running.
constexpr const char* kBackendScript = R"JS((() => {
  'use strict';
  const channel = window.webkit.messageHandlers.alveriq;
  const listeners = new Map();
  let nextToken = 1;
  const backend = Object.freeze({
    emitEvent(eventId, payload) {
      channel.postMessage(JSON.stringify({ id: String(eventId), payload: payload }));
    },
    addEventListener(eventId, fn) {
      const id = String(eventId);
      if (!listeners.has(id)) listeners.set(id, new Map());
      const token = nextToken++;
      listeners.get(id).set(token, fn);
      return [id, token];
    },
    removeEventListener(registration) {
      const forId = Array.isArray(registration) ? listeners.get(registration[0]) : undefined;
      if (forId) forId.delete(registration[1]);
    },
    __deliver(eventId, payload) {
      const forId = listeners.get(eventId);
      if (!forId) return;
      for (const fn of Array.from(forId.values())) {
        try { fn(payload); } catch (e) { setTimeout(() => { throw e; }); }
      }
    },
  });
  Object.defineProperty(window, '__JUCE__', {
    value: Object.freeze({ backend: backend }), writable: false, configurable: false, enumerable: false,
  });
})();)JS";

struct Helper
{
    WebKitWebView* view = nullptr;
    std::string input;
    std::map<long long, WebKitURISchemeRequest*> pendingRequests;
    long long nextRequest = 1;

    // Scripts wait while a page is loading, so that none runs in the page being replaced.
    bool documentReady = false;
    std::vector<std::function<void()>> waitingScripts;

    std::string requestedUrl;
    int crashReloads = 0;
};

std::string quote(const char* text)
{
    gchar* valid = g_utf8_make_valid(text != nullptr ? text : "", -1);
    std::string out = "\"";
    for (const char* p = valid; *p != 0; ++p)
    {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += static_cast<char>(c);
        }
        else if (c < 0x20)
        {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        }
        else
        {
            out += static_cast<char>(c);
        }
    }
    g_free(valid);
    return out + "\"";
}

void send(const std::string& message)
{
    if (message.size() > proto::kMaxFrameBytes)
        return;

    unsigned char header[4];
    proto::writeFrameLength(static_cast<std::uint32_t>(message.size()), header);
    std::string frame(reinterpret_cast<const char*>(header), 4);
    frame += message;

    const char* p = frame.data();
    std::size_t left = frame.size();
    while (left > 0)
    {
        const ssize_t n = write(proto::kMessageFd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            _exit(0); // the editor has gone
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

[[noreturn]] void fail(const char* reason)
{
    send(std::string("{\"op\":\"failed\",\"reason\":") + quote(reason) + "}");
    _exit(2);
}

using helper::boolField;
using helper::Command;
using helper::numberField;
using helper::readCommand;
using helper::stringField;

void whenDocumentReady(Helper& h, std::function<void()> script)
{
    if (h.documentReady)
        script();
    else
        h.waitingScripts.push_back(std::move(script));
}

void setDocumentReady(Helper& h)
{
    h.documentReady = true;
    auto scripts = std::move(h.waitingScripts);
    h.waitingScripts.clear();
    for (auto& script : scripts)
        script();
}

void answerRequest(Helper& h, const Command& command)
{
    const auto found = h.pendingRequests.find(numberField(command, "seq"));
    if (found == h.pendingRequests.end())
        return;
    WebKitURISchemeRequest* request = found->second;
    h.pendingRequests.erase(found);

    GBytes* body = nullptr;
    std::string mime = "text/plain";
    if (boolField(command, "found"))
    {
        gsize length = 0;
        guchar* data = g_base64_decode(stringField(command, "data").c_str(), &length);
        body = g_bytes_new_take(data, length);
        mime = stringField(command, "mime");
    }
    else
    {
        body = g_bytes_new(nullptr, 0);
    }

    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    if (boolField(command, "found"))
        webkit_uri_scheme_response_set_status(response, 200, "OK");
    else
        webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    // Scripts that fetch see the type too. The page reaches nothing outside the program: no
    // network, only what it carries inline and what the resource provider gives.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", mime.c_str());
    soup_message_headers_replace(headers, "Content-Security-Policy",
                                 "default-src 'self' data: blob: 'unsafe-inline' 'unsafe-eval'");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);

    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
    g_object_unref(request);
}

struct Evaluation
{
    long long seq;
};

void onEvaluated(GObject* source, GAsyncResult* result, gpointer data)
{
    const long long seq = static_cast<Evaluation*>(data)->seq;
    delete static_cast<Evaluation*>(data);

    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    std::string reply = "{\"op\":\"evalResult\",\"seq\":" + std::to_string(seq);
    if (value == nullptr)
    {
        reply += ",\"ok\":false,\"error\":" + quote(error != nullptr ? error->message : "");
    }
    else
    {
        gchar* text = jsc_value_to_json(value, 0);
        reply += ",\"ok\":true,\"json\":" + quote(text != nullptr ? text : "null");
        g_free(text);
        g_object_unref(value);
    }
    if (error != nullptr)
        g_error_free(error);
    send(reply + "}");
}

void handleCommand(Helper& h, const std::string& text)
{
    Command command;
    if (! readCommand(text, command))
        return;

    const std::string op = stringField(command, "op");
    if (op == "load")
    {
        h.requestedUrl = stringField(command, "url");
        h.documentReady = false;
        webkit_web_view_load_uri(h.view, h.requestedUrl.c_str());
    }
    else if (op == "emit")
    {
        // The payload is JSON text written by the editor, so it reads as a script literal.
        auto script = "window.__JUCE__.backend.__deliver(" + quote(stringField(command, "id").c_str()) + ",(" +
                      stringField(command, "payload") + "\n));";
        whenDocumentReady(h,
                          [&h, script = std::move(script)]
                          {
                              webkit_web_view_evaluate_javascript(h.view, script.c_str(),
                                                                  static_cast<gssize>(script.size()), nullptr, nullptr,
                                                                  nullptr, nullptr, nullptr);
                          });
    }
    else if (op == "eval")
    {
        const long long seq = numberField(command, "seq");
        whenDocumentReady(h,
                          [&h, seq, body = stringField(command, "body")]
                          {
                              webkit_web_view_call_async_javascript_function(
                                  h.view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr,
                                  nullptr, onEvaluated, new Evaluation{seq});
                          });
    }
    else if (op == "resource")
    {
        answerRequest(h, command);
    }
}

gboolean onCommandsReadable(gint fd, GIOCondition, gpointer data)
{
    auto& h = *static_cast<Helper*>(data);
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return G_SOURCE_CONTINUE;
    if (n <= 0)
        _exit(0); // the editor closed its end: it is gone or done with us

    h.input.append(buffer, static_cast<std::size_t>(n));
    std::size_t offset = 0;
    while (h.input.size() - offset >= 4)
    {
        const auto length = proto::readFrameLength(reinterpret_cast<const unsigned char*>(h.input.data() + offset));
        if (length > proto::kMaxFrameBytes)
            _exit(3);
        if (h.input.size() - offset - 4 < length)
            break;
        handleCommand(h, h.input.substr(offset + 4, length));
        offset += 4 + length;
    }
    h.input.erase(0, offset);
    return G_SOURCE_CONTINUE;
}

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data)
{
    auto& h = *static_cast<Helper*>(data);
    const long long seq = h.nextRequest++;
    h.pendingRequests[seq] = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    send("{\"op\":\"request\",\"seq\":" + std::to_string(seq) +
         ",\"path\":" + quote(webkit_uri_scheme_request_get_path(request)) + "}");
}

void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer)
{
    // Anything but a string of sane length is not ours to forward; the editor checks the rest.
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (value == nullptr || ! jsc_value_is_string(value))
        return;
    gchar* text = jsc_value_to_string(value);
    if (text != nullptr && std::strlen(text) <= proto::kMaxPageMessageBytes)
        send(std::string("{\"op\":\"page\",\"json\":") + quote(text) + "}");
    g_free(text);
}

// Only a commit means the new document is there: the page being replaced may still report
// that it finished, or that it was cancelled, after the next load has begun.
void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    if (event == WEBKIT_LOAD_COMMITTED)
        setDocumentReady(*static_cast<Helper*>(data));
}

// A load that fails before its commit leaves the old document; waiting scripts run there
// rather than wait for ever.
gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent event, gchar*, GError* error, gpointer data)
{
    if (event != WEBKIT_LOAD_COMMITTED &&
        ! g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
        setDocumentReady(*static_cast<Helper*>(data));
    return FALSE;
}

// The page may go to its own scheme and to what the editor asked for, nowhere else; it
// opens no windows.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    const auto& h = *static_cast<Helper*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return FALSE;

    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri != nullptr ? uri : "";
    const std::string ownScheme = std::string(proto::kScheme) + ":";
    if (target.rfind(ownScheme, 0) == 0 || target == "about:blank" || target == h.requestedUrl)
        return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean onPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request, gpointer)
{
    webkit_permission_request_deny(request);
    return TRUE;
}

void onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer)
{
    webkit_download_cancel(download);
}

void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data)
{
    auto& h = *static_cast<Helper*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return;
    // A page that keeps crashing is not reloaded for ever: the editor shows its message.
    if (++h.crashReloads > 3 || h.requestedUrl.empty())
        fail("the page stopped");
    h.documentReady = false;
    webkit_web_view_load_uri(view, h.requestedUrl.c_str());
}

// JUCE 7's XEmbedComponent tells the embedded window that the editor's window is active
// only when it is brought to front, which happens before this window is inside it. Without
// that GTK never gives the page the focus, so its script hears no focus or blur (and lifts
// no held notes on blur). Which window has the keys still follows the editor: it sends
// focus-in and focus-out as its keyboard focus comes and goes.
void markActive(GtkWidget* plug)
{
    GdkWindow* window = gtk_widget_get_window(plug);
    Display* display = GDK_WINDOW_XDISPLAY(window);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = GDK_WINDOW_XID(window);
    event.xclient.message_type = XInternAtom(display, "_XEMBED", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 1; // XEMBED_WINDOW_ACTIVATE
    XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
}

bool isOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

// The command line (HelperProtocol.h); what it does not name keeps its default.
struct Options
{
    unsigned long socketId = 0; // the editor's X window, 0 for a window of our own
    long parent = -1;           // the editor's process id, -1 when not given
    bool nativeIntegration = true;
    std::string background = "#ffffff";
};

Options readOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--socket" && i + 1 < argc)
            options.socketId = std::strtoul(argv[++i], nullptr, 10);
        else if (arg == "--parent" && i + 1 < argc)
            options.parent = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--no-native-integration")
            options.nativeIntegration = false;
        else if (arg == "--background" && i + 1 < argc)
            options.background = argv[++i];
    }
    return options;
}

// Ties this process to the editor that started it and readies the two pipes; false when the
// editor is gone already or did not give us both pipes.
bool attachToEditor(long parent)
{
    // Die with the editor's process even when it crashes; if it died before this line
    // took effect, our parent is already someone else.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (parent > 0 && getppid() != static_cast<pid_t>(parent))
        return false;
    if (! isOpen(proto::kCommandFd) || ! isOpen(proto::kMessageFd))
        return false;
    signal(SIGPIPE, SIG_IGN);

    // WebKit's own processes must not hold our pipes open after we are gone.
    fcntl(proto::kCommandFd, F_SETFD, FD_CLOEXEC);
    fcntl(proto::kMessageFd, F_SETFD, FD_CLOEXEC);
    fcntl(proto::kCommandFd, F_SETFL, fcntl(proto::kCommandFd, F_GETFL) | O_NONBLOCK);
    return true;
}

// The web context: nothing of the page kept on disk (no cache, cookies or local storage), our own
// scheme answered by the editor, downloads refused.
WebKitWebContext* makeContext(Helper& h)
{
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_register_uri_scheme(context, proto::kScheme, onSchemeRequest, &h, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, proto::kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, proto::kScheme);
    g_signal_connect(context, "download-started", G_CALLBACK(onDownloadStarted), nullptr);
    return context;
}

// With native integration, the page's messages reach us and the backend script is in every
// document before the page's own scripts.
WebKitUserContentManager* makeContentManager(Helper& h, bool nativeIntegration)
{
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (nativeIntegration)
    {
        g_signal_connect(content, (std::string("script-message-received::") + proto::kMessageHandler).c_str(),
                         G_CALLBACK(onScriptMessage), &h);
        webkit_user_content_manager_register_script_message_handler(content, proto::kMessageHandler);
        WebKitUserScript* script =
            webkit_user_script_new(kBackendScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    return content;
}

void restrictSettings(WebKitWebView* view)
{
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    // Without a GPU (a plain X server, a virtual machine, many a studio computer's driver set-up)
    // WebKit's compositing runs on a software OpenGL and took seconds to show the first frame of
    // a page that had long been drawn. The panel is a flat page with one small animated canvas:
    // drawn straight into the window it shows at once and costs little.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

// Whatever shows before the page has drawn is the editor's background, never white.
void showBackground(WebKitWebView* view, const std::string& background)
{
    GdkRGBA backgroundColour{1.0, 1.0, 1.0, 1.0};
    if (! gdk_rgba_parse(&backgroundColour, background.c_str()))
        return;
    backgroundColour.alpha = 1.0;
    webkit_web_view_set_background_color(view, &backgroundColour);
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = "window, plug { background-color: " + background + "; }";
    if (gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr))
        gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

// The view with its settings, its background and the page's signals.
WebKitWebView* makeView(Helper& h, const Options& options)
{
    WebKitWebContext* context = makeContext(h);
    WebKitUserContentManager* content = makeContentManager(h, options.nativeIntegration);
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    restrictSettings(view);
    showBackground(view, options.background);

    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), &h);
    g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), &h);
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), &h);
    g_signal_connect(view, "permission-request", G_CALLBACK(onPermissionRequest), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), &h);
    return view;
}

// The view inside the editor's window; without a socket in a window of its own, which helps when
// debugging the helper alone.
void showView(WebKitWebView* view, unsigned long socketId)
{
    GtkWidget* window =
        socketId != 0 ? gtk_plug_new(static_cast<Window>(socketId)) : gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (socketId == 0)
        gtk_window_set_default_size(GTK_WINDOW(window), 1240, 824);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);

    if (socketId != 0)
        markActive(window);
    gdk_display_flush(gdk_display_get_default());
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = readOptions(argc, argv);
    if (! attachToEditor(options.parent))
        return 1;

    // XEmbed is an X11 protocol.
    gdk_set_allowed_backends("x11");
    if (! gtk_init_check(&argc, &argv))
        fail("no X display");

    Helper h;
    h.view = makeView(h, options);
    showView(h.view, options.socketId);
    g_unix_fd_add(proto::kCommandFd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onCommandsReadable, &h);
    send("{\"op\":\"hello\"}");
    gtk_main();
    _exit(0);
}
