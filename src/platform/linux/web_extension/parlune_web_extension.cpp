// The application's web-process extension. WebKit loads it into every web
// process of the application's views. It decides the loads of frames with
// the same navigation rules as the web view, using the facts only the web
// process has (which frame a request loads, the document that asked for it),
// and tells the view which frames each page holds. Anything it cannot tell
// is refused.
#include <webkit2/webkit-web-extension.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "navigation/captcha_policy.h"
#include "navigation/checkout_frames.h"
#include "navigation/desktop_service.h"
#include "navigation/navigation_delegate.h"
#include "platform/linux/web_extension/frame_facts.h"

namespace parlune {
namespace {

struct PageState {
  FrameTable frames;
  CheckoutFrames checkout;
};

struct Extension {
  WebKitWebExtension* extension = nullptr;
  DesktopService service;
  std::optional<DesktopCaptchaPolicy> captcha;
  std::map<guint64, PageState> pages;
};

Extension* state = nullptr;

std::optional<std::string> header(SoupMessageHeaders* headers, const char* name) {
  if (!headers) return std::nullopt;
  const char* value = soup_message_headers_get_one(headers, name);
  if (!value) return std::nullopt;
  return std::string(value);
}

void send(WebKitWebPage* page, const char* name, GVariant* parameters) {
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(name, parameters), nullptr, nullptr, nullptr);
}

gboolean onSendRequest(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse*, gpointer) {
  PageState& pageState = state->pages[webkit_web_page_get_id(page)];
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  FrameRequestHeaders facts{header(headers, "Sec-Fetch-Dest"), header(headers, "Sec-Fetch-Mode"),
                            header(headers, "Sec-Fetch-User"), header(headers, "Referer")};
  const FrameLoad load = frameLoadOf(facts);
  if (load == FrameLoad::subresource) return FALSE;
  const char* uri = webkit_uri_request_get_uri(request);
  NavigationFacts navigation;
  navigation.target = uri ? Url::parse(uri) : std::nullopt;
  navigation.targetMainFrame = load == FrameLoad::mainFrame;
  // The document that asked: its Referer, or without one (a blob document the
  // page made, say) the page itself when every frame it holds is on the
  // service, as the view decides too.
  navigation.source =
      facts.referer
          ? requestSource(facts.referer, pageState.frames)
          : localPage(pageState.frames, [](const std::optional<Url>& url) { return state->service.contains(url); });
  // A document of the service asking is the page itself, whichever of its
  // own frames it runs in.
  navigation.sourceMainFrame = state->service.contains(navigation.source);
  navigation.linkActivated = facts.fetchUser == std::optional<std::string>("?1");
  const NavigationContext context{state->service, state->captcha};
  const NavigationActionStep step = navigationActionStep(navigation, context, pageState.checkout);
  if (step.policy == NavigationPolicy::cancel) return TRUE;
  if (load == FrameLoad::frame && !state->service.contains(navigation.target) && navigation.source &&
      navigation.target) {
    send(page, frameAllowedMessage,
         g_variant_new("(ss)", navigation.source->string().c_str(), navigation.target->string().c_str()));
  }
  return FALSE;
}

struct FrameWatch {
  guint64 page;
  guint64 frame;
};

void onFrameGone(gpointer data, GObject*) {
  std::unique_ptr<FrameWatch> watch(static_cast<FrameWatch*>(data));
  if (!state) return;
  auto found = state->pages.find(watch->page);
  if (found != state->pages.end()) found->second.frames.erase(watch->frame);
  if (WebKitWebPage* page = webkit_web_extension_get_page(state->extension, watch->page)) {
    send(page, frameGoneMessage, g_variant_new("(t)", watch->frame));
  }
}

void onWindowObjectCleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  const guint64 pageID = webkit_web_page_get_id(page);
  const guint64 frameID = webkit_frame_get_id(frame);
  const bool main = webkit_frame_is_main_frame(frame);
  const char* uri = webkit_frame_get_uri(frame);
  PageState& pageState = state->pages[pageID];
  if (main) pageState.checkout.reset();
  const bool known = pageState.frames.count(frameID) > 0;
  noteFrameDocument(pageState.frames, frameID, main, uri ? Url::parse(uri) : std::nullopt);
  if (!known) g_object_weak_ref(G_OBJECT(frame), onFrameGone, new FrameWatch{pageID, frameID});
  send(page, frameDocumentMessage, g_variant_new("(tbs)", frameID, main ? TRUE : FALSE, uri ? uri : ""));
}

void onPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  state->pages[webkit_web_page_get_id(page)] = PageState{};
  g_signal_connect(page, "send-request", G_CALLBACK(onSendRequest), nullptr);
}

}  // namespace
}  // namespace parlune

// The initialisation data: (b enabled, b accountMode, s accountOrigin,
// s captchaOrigin); an empty string is an absent setting. Without it, or when
// not enabled, the extension does nothing.
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
  using namespace parlune;
  gboolean enabled = FALSE;
  gboolean accountMode = FALSE;
  const char* origin = "";
  const char* captcha = "";
  GVariant* value = const_cast<GVariant*>(data);
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE("(bbss)"))) {
    g_variant_get(value, "(bb&s&s)", &enabled, &accountMode, &origin, &captcha);
  }
  if (!enabled) return;
  state = new Extension;
  state->extension = extension;
  state->service = DesktopService(accountMode ? std::optional<std::string>(origin) : std::nullopt);
  state->captcha =
      DesktopCaptchaPolicy::make(*captcha ? std::optional<std::string>(captcha) : std::nullopt, state->service);
  g_signal_connect(extension, "page-created", G_CALLBACK(onPageCreated), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(onWindowObjectCleared),
                   nullptr);
}
