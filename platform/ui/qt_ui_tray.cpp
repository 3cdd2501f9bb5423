// The tray icon and its menu.

#include <QAction>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "platform/ui/qt_ui_internal.hpp"

namespace ui {

using namespace detail;

namespace {

// Used when the icon file is missing: a battery, two thirds full.
QIcon DefaultTrayIcon() {
    // The body spans x 3 to 27 and the terminal x 27 to 30; the green fill covers x 5 to 19, 14 of
    // the roughly 22 pixels inside the outline, about two thirds.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 2));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(3, 8, 24, 16), 2, 2);
    p.setBrush(Qt::black);
    p.drawRect(QRectF(27, 13, 3, 6));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x20, 0xB0, 0x20));
    p.drawRect(QRectF(5, 10, 14, 12));
    p.end();
    return QIcon(pixmap);
}

}  // namespace

// --- tray

int QtUi::installTrayIcon(std::string_view iconFile, std::string_view tooltip, TrayCallback callback) {
    // call waits until the lambda has run on the user-interface thread, so the views and callback
    // captured by reference still live when it reads them.
    return call<int>([&] { return doInstallTray(std::string(iconFile), std::string(tooltip), std::move(callback)); });
}

int QtUi::doInstallTray(const std::string& iconFile, const std::string& tooltip, TrayCallback callback) {
    // A second install replaces the earlier icon, menu and callback.
    doRemoveTray();
    w_->trayMenu = std::make_unique<QMenu>();
    w_->trayCallback = std::move(callback);
    QString tip = Q(tooltip);
    // The order matters: "a\r\nb" becomes "a\nb", whereas replacing '\r' first would give
    // "a\n\nb".
    tip.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace('\r', '\n');
    {
        std::lock_guard lock(mutex_);
        // Kept under the mutex because trayTooltip() reads it from any thread; it is set even when
        // no tray exists.
        trayTooltip_ = S(tip);
    }
    // Without a system tray the menu and callback stay, so items can still be added and chosen.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return 1;
    QIcon icon;
    if (!iconFile.empty() && QFileInfo::exists(Q(iconFile))) icon = QIcon(Q(iconFile));
    // A missing or unreadable file gives a null icon or one with no sizes.
    if (icon.isNull() || icon.availableSizes().isEmpty()) icon = DefaultTrayIcon();
    w_->tray = std::make_unique<QSystemTrayIcon>(icon);
    w_->tray->setToolTip(tip);
    w_->tray->setContextMenu(w_->trayMenu.get());
    w_->tray->show();
    return 0;
}

int QtUi::insertTrayMenuItem(std::string_view text) {
    return call<int>([&] {
        if (!w_->trayMenu) return -1;
        // '&' is doubled so it shows literally instead of marking a hot key.
        QAction* a = text.empty() ? w_->trayMenu->addSeparator() : w_->trayMenu->addAction(Q(text).replace('&', "&&"));
        // Items are numbered from 1 in order added, separators included: the third action added is
        // item 3.
        const int item = static_cast<int>(w_->trayMenu->actions().size());
        QObject::connect(a, &QAction::triggered, &w_->context, [this, item] {
            // A tray item chosen over the bus while a callback holds the thread is not taken.
            if (w_->drawOnly == 0) doChooseTray(item);
        });
        return item;
    });
}

int QtUi::setTrayMenuItemDimmed(int item, bool dimmed) {
    return call<int>([&] {
        if (!w_->trayMenu) return -1;
        const auto actions = w_->trayMenu->actions();
        // item is 1-based, matching insertTrayMenuItem.
        if (item < 1 || item > actions.size()) return -1;
        actions[item - 1]->setEnabled(!dimmed);
        return 0;
    });
}

int QtUi::removeTrayIcon() {
    return call<int>([&] {
        doRemoveTray();
        return 0;
    });
}

void QtUi::doRemoveTray() {
    // Later, not now: the removal may come from the tray menu's own callback.
    if (w_->tray) {
        w_->tray->hide();
        // The unique_ptr gives up ownership; Qt deletes the object once control is back in the
        // event loop.
        w_->tray.release()->deleteLater();
    }
    if (w_->trayMenu) w_->trayMenu.release()->deleteLater();
    w_->trayCallback = nullptr;
}

int QtUi::chooseTrayItem(int item) {
    return call<int>([&] { return doChooseTray(item); });
}

int QtUi::doChooseTray(int item) {
    if (!w_->trayMenu) return -1;
    const auto actions = w_->trayMenu->actions();
    if (item < 1 || item > actions.size()) return -1;
    const QAction* a = actions[item - 1];
    if (a->isSeparator() || !a->isEnabled()) return -1;
    TrayCallback cb = w_->trayCallback;  // the callback may remove the tray
    return cb ? cb(0, item) : -1;
}

std::vector<std::pair<std::string, bool>> QtUi::trayItems() const {
    std::vector<std::pair<std::string, bool>> out;
    if (!w_->trayMenu) return out;
    for (const QAction* a : w_->trayMenu->actions()) out.emplace_back(FromHotKeyText(S(a->text())), !a->isEnabled());
    return out;
}

std::string QtUi::trayTooltip() const {
    std::lock_guard lock(mutex_);
    return trayTooltip_;
}

}  // namespace ui
