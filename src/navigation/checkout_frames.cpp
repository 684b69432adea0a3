/*
 * Decides which frames may load around a payment checkout, starting from a fixed set of hosts and
 * growing a per-page memory of further ones. An approved navigation out of a known frame adds its
 * target host, and that host then counts as known for later navigations and responses. The memory
 * lasts until it is reset.
 */
#include "navigation/checkout_frames.h"

#include "detection/audio_model.h"
#include "navigation/navigation_policy.h"

namespace parlune {

const std::set<std::string>& CheckoutFrames::checkoutHosts() {
  static const std::set<std::string> hosts = {"buy.paddle.com", "sandbox-buy.paddle.com"};
  return hosts;
}

std::optional<std::string> CheckoutFrames::secure(const std::optional<Url>& url) {
  if (!url || url->scheme() != "https" || url->user() || url->password()) return std::nullopt;
  if (url->port() && *url->port() != 443) return std::nullopt;
  if (!url->host() || url->host()->empty()) return std::nullopt;
  return lowercased(*url->host());
}

bool CheckoutFrames::isCheckout(const std::optional<Url>& url) {
  auto host = secure(url);
  return host && checkoutHosts().count(*host) > 0;
}

bool CheckoutFrames::known(const std::string& host) const {
  return checkoutHosts().count(host) > 0 || opened.count(host) > 0;
}

bool CheckoutFrames::allows(const std::optional<Url>& source, bool sourceIsPage, const std::optional<Url>& target,
                            bool mainFrame) {
  if (mainFrame) return false;
  const auto from = secure(source);
  // Comes before the source check so that the page itself can open a checkout frame without its
  // own host being known.
  if (isCheckout(target)) return sourceIsPage || (from && known(*from));
  if (!from || !known(*from)) return false;
  if (urlIs(target, aboutBlank) || urlIs(target, aboutSrcdoc)) return true;
  const auto host = secure(target);
  if (!host) return false;
  // A host already remembered still passes when the set is full; with 16 stored, a new seventeenth
  // is refused.
  if (opened.count(*host) == 0 && opened.size() >= openedLimit) return false;
  opened.insert(*host);
  return true;
}

bool CheckoutFrames::allowsResponse(const std::optional<Url>& url, bool mainFrame) const {
  if (mainFrame) return false;
  const auto host = secure(url);
  return host && known(*host);
}

}  // namespace parlune
