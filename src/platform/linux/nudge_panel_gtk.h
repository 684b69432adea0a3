#pragma once

// The nudge panel on GTK 3 (X11): a borderless toplevel that stays above
// other windows on every workspace, is left out of task bars and pagers and
// never takes focus for a real nudge, placed 16 px from the right and bottom
// edges of the work area of the monitor under the pointer. It hosts
// `MeetingPromptView`, the card drawn from meetingPromptViewModel.
//
// With a compositor the window has an RGBA visual: the card's corners are
// rounded with antialiasing, its background may be translucent and it casts
// a soft shadow into a transparent margin (the margin does not count for the
// 16 px and takes no clicks). Without one, the window is shaped to the
// rounded card and the background is drawn opaque, as nothing behind the
// window could show through.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "nudge/prompt_view_model.h"
#include "platform/linux/nudge_panel_appearance.h"
#include "platform/nudge_panel.h"

namespace parlune {

// Wall-clock seconds since 1970 from GLib.
TimeSeconds nudgePanelRealTime();

// The card's widgets and their upkeep. It calls only the three actions.
class MeetingPromptView {
 public:
  MeetingPromptView(PromptViewState state, NudgePanelActions actions, std::function<TimeSeconds()> now);
  ~MeetingPromptView();
  MeetingPromptView(const MeetingPromptView&) = delete;
  MeetingPromptView& operator=(const MeetingPromptView&) = delete;

  // The card, for the panel to host. It stays owned by the view.
  GtkWidget* widget() const { return root_; }
  // The primary button, which takes the initial focus when the panel is key.
  GtkWidget* primaryButton() const { return primary_; }

  const PromptViewState& state() const { return state_; }
  PromptPalette palette() const;
  PromptLayout layout() const { return promptLayout(state_.compact); }

  // Rebuilds the card for a new preroll banner or desktop appearance.
  void setBanner(bool held, bool asked);
  void setAppearance(ColorScheme scheme, bool reduceTransparency);
  // One tick of the live headline and the countdown.
  void tick();
  // Stops the timeline and ignores the buttons from now on.
  void stop();

  // The actions, as the panel's Escape key and close button call them.
  void dismiss();

 private:
  void build();
  void restyle();
  void refreshLive();
  GtkWidget* styled(GtkWidget* widget, const char* cssClass);
  GtkWidget* symbolArea(PromptSymbol symbol, int size, int frame, const char* cssClass);
  GtkWidget* plainButton(GtkWidget* child, const char* name, const std::string& accessibleName);

  static gboolean onTick(gpointer self);
  static void onClicked(GtkButton* button, gpointer self);
  static gboolean drawSymbol(GtkWidget* widget, cairo_t* cr, gpointer self);
  static gboolean drawDot(GtkWidget* widget, cairo_t* cr, gpointer self);
  static gboolean drawBar(GtkWidget* widget, cairo_t* cr, gpointer self);

  PromptViewState state_;
  NudgePanelActions actions_;
  std::function<TimeSeconds()> now_;
  bool stopped_ = false;
  guint timer_ = 0;
  GtkCssProvider* css_ = nullptr;
  GtkWidget* root_ = nullptr;  // the host box; the card is rebuilt inside it
  GtkWidget* card_ = nullptr;  // a GtkBox holding the five elements
  GtkWidget* primary_ = nullptr;
  GtkWidget* headlineRow_ = nullptr;
  GtkWidget* headline_ = nullptr;
  GtkWidget* countdownRight_ = nullptr;
  GtkWidget* bar_ = nullptr;
  PromptViewModel shown_;
};

class GtkNudgePanels;

// One shown nudge.
class MeetingBannerPanel : public NudgePanel {
 public:
  MeetingBannerPanel(GtkNudgePanels& owner, const NudgePanelContent& content, NudgePanelActions actions);
  ~MeetingBannerPanel() override;

  void orderFront(bool key) override;
  void setBanner(bool held, bool asked) override;
  void close() override;

  GtkWidget* window() const { return window_; }
  MeetingPromptView& view() { return *view_; }
  // The margin around the card that holds its shadow (0 without a compositor).
  int shadowMargin() const { return margin_; }
  bool composited() const { return composited_; }

 private:
  void place();
  void shape(int width, int height);
  static gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer self);
  static gboolean onKey(GtkWidget* widget, GdkEventKey* event, gpointer self);
  static void onSizeAllocate(GtkWidget* widget, GdkRectangle* allocation, gpointer self);
  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);

  GtkNudgePanels& owner_;
  std::unique_ptr<MeetingPromptView> view_;
  GtkWidget* window_ = nullptr;
  bool composited_ = false;
  int margin_ = 0;
  bool shown_ = false;
  bool closed_ = false;
  int appearanceObserver_ = -1;
  std::optional<GdkRectangle> workArea_;
  int placedWidth_ = 0;
  int placedHeight_ = 0;
};

class GtkNudgePanels : public NudgePanels {
 public:
  // `now` is the clock the card's countdown reads; the appearance is the
  // desktop's.
  explicit GtkNudgePanels(std::function<TimeSeconds()> now = nudgePanelRealTime, bool usePortal = true);
  std::unique_ptr<NudgePanel> make(const NudgePanelContent& content, NudgePanelActions actions) override;

  NudgeDesktopAppearance& appearance() { return appearance_; }
  const std::function<TimeSeconds()>& clock() const { return now_; }

 private:
  std::function<TimeSeconds()> now_;
  NudgeDesktopAppearance appearance_;
};

}  // namespace parlune
