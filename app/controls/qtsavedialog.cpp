#include "qtsavedialog.h"

#include "qtboxwindow.h"

#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QScreen>
#include <QShowEvent>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QTreeView>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace controls {

namespace {

// The columns of QFileSystemModel.
enum Column { kNameColumn, kSizeColumn, kTypeColumn, kTimeColumn, kColumns };

constexpr int kRowsShown = 10;   // the least the list shows at the opening size, whatever the font

const QString kFolder = u"Папка"_s;

QString sizeText(qint64 bytes)
{
    const QLocale locale;
    if (bytes >= 1024)
        return locale.formattedDataSize(bytes, 2, QLocale::DataSizeTraditionalFormat);   // "2,93 кБ"
    // Qt has only "байты" for every count.
    const qint64 last = bytes % 10;
    const qint64 lastTwo = bytes % 100;
    const bool few = last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14);
    return locale.toString(bytes) + (few ? u" байта"_s : u" байт"_s);
}

QString timeText(const QDateTime &time)
{
    return QLocale().toString(time, QLocale::ShortFormat);
}

// Sizes and dates as the default locale writes them; the rest as the file system model gives it.
class LocaleDetails : public QIdentityProxyModel
{
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex &index, int role) const override
    {
        const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
        if (role != Qt::DisplayRole || !files || (index.column() != kSizeColumn && index.column() != kTimeColumn))
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        if (index.column() == kTimeColumn)
            return timeText(files->lastModified(source));
        return files->isDir(source) ? QString() : sizeText(files->size(source));
    }
};

int visibleWidth(const QHeaderView *header, int from)
{
    int width = 0;
    for (int column = from; column < kColumns; ++column)
        width += header->isSectionHidden(column) ? 0 : header->sectionSize(column);
    return width;
}

} // namespace

QIcon NameOnlyIconProvider::icon(const QFileInfo &info) const
{
    if (!info.isFile())
        return icon(info.isDir() ? Folder : File);
    return QIcon::fromTheme(typeByName(info).iconName(), icon(File));
}

QString NameOnlyIconProvider::type(const QFileInfo &info) const
{
    if (info.isRoot())
        return u"Диск"_s;
    if (info.isDir())
        return kFolder;
    if (info.isSymLink() && !info.exists())
        return u"Ссылка"_s;
    if (!info.isFile())
        return u"Неизвестно"_s;
    const QMimeType type = typeByName(info);
    return type.comment().isEmpty() ? type.name() : type.comment();
}

QMimeType NameOnlyIconProvider::typeByName(const QFileInfo &info) const
{
    return m_types.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
}

SaveDialog::SaveDialog(QWidget *parent, const QString &caption, const QString &directory, const QString &filter)
    : QFileDialog(parent, caption, directory, filter)
{
    setOption(DontUseNativeDialog);   // Qt's widgets exist from here on
    setProxyModel(new LocaleDetails(this));
    // The listing arrives in batches from Qt's file info thread: the columns follow it once a batch is in.
    auto *fit = new QTimer(this);
    fit->setSingleShot(true);
    fit->setInterval(0);
    connect(fit, &QTimer::timeout, this, &SaveDialog::fitColumns);
    const auto later = [fit] { fit->start(); };
    connect(proxyModel(), &QAbstractItemModel::rowsInserted, fit, later);
    connect(proxyModel(), &QAbstractItemModel::dataChanged, fit, later);
    connect(proxyModel(), &QAbstractItemModel::layoutChanged, fit, later);
}

QString SaveDialog::chosenName() const
{
    return m_typed.isNull() ? selectedFiles().value(0) : m_typed;
}

void SaveDialog::accept()
{
    const auto *edit = findChild<QLineEdit *>(u"fileNameEdit"_s);
    const QString typed = edit ? edit->text() : QString();
    m_typed.clear();
    if (!typed.contains(u'"')) {
        QFileDialog::accept();
        return;
    }
    QString name = directory().absoluteFilePath(typed);
    if (!QFileInfo(name).isDir() && !QFileInfo(name).fileName().contains(u'.') && !defaultSuffix().isEmpty())
        name += u'.' + defaultSuffix();
    const QFileInfo info(name);
    if (info.isDir()) {
        setDirectory(name);
        return;
    }
    if (info.exists()) {
        QMessageBox replace(QMessageBox::Warning, windowTitle(),
                            tr("%1 already exists.\nDo you want to replace it?").arg(info.fileName()),
                            QMessageBox::Yes | QMessageBox::No, this);
        replace.setDefaultButton(QMessageBox::No);
        if (execInSight(replace) != QMessageBox::Yes)
            return;
    }
    m_typed = name;
    QDialog::accept();
}

void SaveDialog::showEvent(QShowEvent *event)
{
    if (!event->spontaneous())
        fitToFont();   // before Qt centres the dialog over its parent
    QFileDialog::showEvent(event);
}

// Qt gives the dialog one size for every font, and its detail columns room for English texts: the
// columns get room for the texts they can show, the sidebar for its places, and the dialog grows
// to hold them all and a few rows, within the screen.
void SaveDialog::fitToFont()
{
    auto *view = findChild<QTreeView *>(u"treeView"_s);
    auto *sidebar = findChild<QListView *>(u"sidebar"_s);
    auto *splitter = findChild<QSplitter *>(u"splitter"_s);
    if (!view || !sidebar || !splitter || splitter->count() != 2)
        return;
    layout()->activate();   // the children get their sizes for the dialog's present one
    QHeaderView *header = view->header();
    const QFontMetrics metrics(view->font());
    const int margins = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
    const QString defaultType =
        QMimeDatabase().mimeTypeForFile(u"a."_s + defaultSuffix(), QMimeDatabase::MatchExtension).comment();
    const QStringList samples[kColumns] = {
        {},
        {sizeText(1023), sizeText(qint64(1023.99 * 1024 * 1024))},
        {kFolder, defaultType},
        {timeText(QDateTime(QDate(2000, 12, 28), QTime(20, 58)))},
    };
    for (int column = kSizeColumn; column < kColumns; ++column) {
        int width = std::max(header->sectionSize(column), header->sectionSizeHint(column));
        for (const QString &text : samples[column])
            width = std::max(width, metrics.horizontalAdvance(text) + margins);
        header->resizeSection(column, width);
    }

    const int scrollBar = view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
    const int sidebarWidth = sidebar->sizeHintForColumn(0) + 2 * sidebar->frameWidth();
    const int wider = std::max(0, visibleWidth(header, kNameColumn) + scrollBar - view->viewport()->width())
        + std::max(0, sidebarWidth - sidebar->width());
    const int rowHeight = std::max(metrics.height(), view->iconSize().height()) + margins;   // about a row's
    const int taller = std::max(0, header->sizeHint().height() + kRowsShown * rowHeight - view->viewport()->height());
    const QRect room = screen()->availableGeometry();
    resize(std::min(width() + wider, room.width()), std::min(height() + taller, room.height()));

    QList<int> sizes = splitter->sizes();
    const int total = sizes[0] + sizes[1];
    sizes[0] = std::max(sizes[0], std::min(sidebarWidth, total / 3));
    sizes[1] = total - sizes[0];
    splitter->setSizes(sizes);
    fitColumns();
}

// Every detail column at least as wide as its heading and its texts. The name column as wide as its
// heading and its names (those longer than half the list are cut), and no wider than leaves the
// others in view.
void SaveDialog::fitColumns()
{
    auto *view = findChild<QTreeView *>(u"treeView"_s);
    if (!view || !view->isVisible())
        return;
    QHeaderView *header = view->header();
    const QAbstractItemView *items = view;   // QTreeView hides what its base class offers
    for (int column = kSizeColumn; column < kColumns; ++column) {
        const int width = std::max({header->sectionSize(column), header->sectionSizeHint(column),
                                    items->sizeHintForColumn(column)});
        header->resizeSection(column, width);
    }
    const int viewWidth = view->viewport()->width();
    const int room = viewWidth - visibleWidth(header, kSizeColumn);
    const int least = std::max(header->sectionSizeHint(kNameColumn),
                               std::min(items->sizeHintForColumn(kNameColumn), viewWidth / 2));
    int width = std::max(header->sectionSize(kNameColumn), least);
    if (width > room)
        width = std::max(room, least);
    header->resizeSection(kNameColumn, width);
}

} // namespace controls
