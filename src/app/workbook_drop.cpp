/*
 * Lets the main window take a dragged workbook file. An event filter on the window accepts a drag
 * only when dropped_workbook finds exactly one local file the import can read. On the drop it
 * queues an import through the window's posts part, so the drop returns first.
 */
#include "app/workbook_drop.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <optional>

#include "app/main_window.h"
#include "app/post_list_view.h"
#include "posts/import.h"

namespace pushdesk {

namespace {

// The one local file of a drag, when it is something the import can read. Anything
// else is refused at the door, so a stray drop never empties the list.
std::optional<std::filesystem::path> dropped_workbook(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls() || data->urls().size() != 1) {
        return std::nullopt;
    }
    const QUrl url = data->urls().front();
    if (!url.isLocalFile()) {
        return std::nullopt;
    }
    // encodeName turns the Qt path into the local 8-bit file-name encoding that the filesystem
    // path is built from.
    std::filesystem::path path(QFile::encodeName(url.toLocalFile()).toStdString());
    if (!is_workbook_file(path)) {
        return std::nullopt;
    }
    return path;
}

class DropFilter : public QObject {
  public:
    DropFilter(MainWindow& window) : QObject(&window), window_(window) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                auto* drag = static_cast<QDropEvent*>(event);
                if (dropped_workbook(drag->mimeData())) {
                    drag->acceptProposedAction();
                } else {
                    drag->ignore();
                }
                // Returning true keeps the window's own drag handling out of every drag, accepted
                // or ignored.
                return true;
            }
            case QEvent::Drop: {
                auto* drop = static_cast<QDropEvent*>(event);
                const auto path = dropped_workbook(drop->mimeData());
                if (!path) {
                    drop->ignore();
                    return true;
                }
                drop->acceptProposedAction();
                // Imported after the drop returns: the file manager is not held waiting.
                QPointer<MainWindow> window(&window_);
                // The QPointer makes the queued call do nothing once the window is gone; the path
                // is captured by value, not taken from the event.
                QTimer::singleShot(0, &window_, [window, file = *path] {
                    if (window && window->parts().posts != nullptr) {
                        window->parts().posts->import_file(file);
                    }
                });
                return true;
            }
            default:
                return QObject::eventFilter(watched, event);
        }
    }

  private:
    MainWindow& window_;
};

}  // namespace

void wire_workbook_drop(MainWindow& window) {
    // Without setAcceptDrops the window gets no drag events for the filter to see; the filter,
    // parented to the window, is deleted with it.
    window.setAcceptDrops(true);
    window.installEventFilter(new DropFilter(window));
}

}  // namespace pushdesk
