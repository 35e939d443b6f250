// The preview of a document's printed pages.  A large file has millions of
// pages, so the preview draws only the pages in view, each as the printer
// gets it, and scrolls in steps of a tenth of a page (the scroll bar's int
// range holds no pixel position of such a file).
#pragma once

#include <QAbstractScrollArea>
#include <QDialog>
#include <QList>

#include <memory>

class QLabel;

namespace vx {
class HexPageSource;
}

namespace vx::window {

class PreviewPages : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kStepsPerPage = 10;
    static constexpr int kGap = 12; // between pages and around them

    explicit PreviewPages(QWidget *parent = nullptr);
    // The source the pages come from (the caller keeps it alive).
    void setSource(HexPageSource *source);
    // The source's pages or options changed.
    void refresh();
    qint64 pageCount() const;
    // The page at the top of the view, and scrolling to one.
    qint64 topPage() const;
    void scrollToPage(qint64 page);
    // The pages the last paint drew (tests).
    QList<qint64> paintedPages() const { return m_painted; }
    // The size of a page on screen.
    QSizeF pageSizeOnScreen() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void updateScrollBar();

    HexPageSource *m_source = nullptr;
    QList<qint64> m_painted;
};

class PrintPreview : public QDialog {
    Q_OBJECT
public:
    // Shows the pages of `source`, which the preview keeps.
    PrintPreview(std::shared_ptr<HexPageSource> source, QWidget *parent);
    ~PrintPreview() override;
    PreviewPages *pages() const { return m_pages; }
    HexPageSource *source() const { return m_source.get(); }
    // The options or the paper changed: the pages are laid out again.
    void refresh();

private:
    void updateLabel();

    std::shared_ptr<HexPageSource> m_source;
    PreviewPages *m_pages;
    QLabel *m_label;
};

} // namespace vx::window
