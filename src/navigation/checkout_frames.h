#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>

#include "core/url.h"

namespace parlune {

// The payment provider's checkout frames on the current page and the frames
// they opened themselves.
struct CheckoutFrames {
  // How many opened hosts are remembered per page.
  static constexpr std::size_t openedLimit = 16;

  // Lower-cased hosts of frames that checkout frames opened on this page.
  std::set<std::string> opened;

  // The payment provider's live and sandbox checkout hosts, lower case.
  static const std::set<std::string>& checkoutHosts();

  // The lower-cased host of an https URL without credentials on the default
  // port; nothing otherwise.
  static std::optional<std::string> secure(const std::optional<Url>& url);

  static bool isCheckout(const std::optional<Url>& url);

  // Whether a frame other than the main frame may navigate from `source` to
  // `target`; remembers hosts that checkout frames open.
  bool allows(const std::optional<Url>& source, bool sourceIsPage, const std::optional<Url>& target, bool mainFrame);

  // Whether a response for a frame other than the main frame belongs to a
  // checkout frame or a frame it opened.
  bool allowsResponse(const std::optional<Url>& url, bool mainFrame) const;

  // Forgets every opened frame (a new page, account or web process).
  void reset() { opened.clear(); }

  bool operator==(const CheckoutFrames&) const = default;

 private:
  bool known(const std::string& host) const;
};

}  // namespace parlune
