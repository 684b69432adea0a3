#pragma once

// The tray item on Linux: a StatusNotifierItem through AppIndicator with its
// menu as a GtkMenu exported over dbusmenu. Where no tray host watches for
// such items, AppIndicator shows a plain GtkStatusIcon with the same menu.

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/status_item.h"

typedef struct _AppIndicator AppIndicator;

namespace parlune {

class TrayStatusItem : public StatusItem {
 public:
  // `id` names the item towards the tray host (the application's id). GTK
  // must be initialised. Drawn icons go into a private folder under the
  // user's runtime folder, removed again with the item.
  explicit TrayStatusItem(const std::string& id);
  ~TrayStatusItem() override;
  TrayStatusItem(const TrayStatusItem&) = delete;
  TrayStatusItem& operator=(const TrayStatusItem&) = delete;

  void setMenu(const std::vector<MenuEntry>& entries) override;
  void updateEntry(const MenuEntry& entry) override;
  void setIcon(const std::string& name) override;
  void setToolTip(const std::string& text) override;
  void setVisible(bool visible) override;
  void setIconImage(const StatusIconImage& image) override;
  void setTitle(const std::string& title) override;

  // What is on show, for diagnostics and tests.
  AppIndicator* indicator() const { return indicator_; }
  GtkMenu* menu() const { return menu_; }
  // The plain status icon standing in while no tray host runs.
  GtkStatusIcon* fallbackIcon() const { return fallback_; }
  const std::string& iconFolder() const { return folder_; }
  // The file of the icon on show; empty before the first drawn icon.
  const std::string& iconPath() const { return iconPath_; }
  const std::string& toolTip() const { return toolTip_; }
  // How many pictures were drawn (a look seen before is not drawn again).
  int drawnIcons() const { return drawn_; }

  // Called by the indicator when it falls back to a status icon or returns.
  void fellBack(GtkStatusIcon* icon);
  void cameBack();

 private:
  struct Item {
    MenuEntry entry;
    GtkWidget* widget = nullptr;
    GtkWidget* submenu = nullptr;  // the menu of a holder, once it has rows
    gulong activateHandler = 0;
  };

  void clearMenu();
  GtkWidget* makeWidget(Item& item);
  void applyEntry(Item& item);
  void replaceWidget(Item& item);
  GtkMenuShell* parentShell(const Item& item);
  Item* find(const std::string& id);
  void activated(const std::string& id);
  void menuOpening();
  void applyToolTip();

  AppIndicator* indicator_ = nullptr;
  GtkMenu* menu_ = nullptr;
  GtkAccelGroup* accelerators_ = nullptr;
  GtkStatusIcon* fallback_ = nullptr;
  std::vector<std::unique_ptr<Item>> items_;
  std::string folder_;
  std::string iconPath_;
  std::set<std::string> written_;
  std::optional<StatusIconImage> shown_;
  std::string toolTip_;
  std::string title_;
  int drawn_ = 0;
  gint64 lastOpen_ = 0;
  std::vector<std::pair<GObject*, gulong>> openHandlers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace parlune
