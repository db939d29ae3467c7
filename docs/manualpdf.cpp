// qel-manual-pdf: typesets the operation manual, written in Markdown, as an A4 PDF with a title
// page, a table of contents, numbered chapters, running headers and page numbers.
//
//   qel-manual-pdf MANUAL.md OUTPUT.pdf [RELEASE_EPOCH]
//
// The same manual always gives the same bytes: the PDF's dates are SOURCE_DATE_EPOCH when that is
// set, else RELEASE_EPOCH (seconds since 1970, the build passes the date of the newest release),
// else 1970-01-01; a document ID, where the PDF has one, is a hash of the content.
//
// The Markdown starts with the title ("# ...") and a one-paragraph subtitle; "##" headings are
// chapters (each on a new page), "###" their sections. Images named "qel-art:NAME" are the
// program's own pictures (app/manualart.h). Exit code 0 on success, 1 when the manual cannot be
// typeset or written, 2 for bad usage.

#include "artwork.h"
#include "manualart.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QByteArrayMatcher>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QHashFunctions>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextList>
#include <QTextTable>
#include <QTimeZone>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <vector>

namespace {

// Device units: the PDF is laid out at 300 dots per inch.
constexpr int kDpi = 300;

qreal Pt(qreal points) {
    return points * kDpi / 72.0;
}

// Most lengths inside the document's formats (vertical block margins, indents, borders, padding,
// image sizes, tab stops) count in screen pixels, 96 per inch, which the layout scales to the
// device; horizontal block margins are taken in device units as they are (Pt).
qreal Css(qreal points) {
    return points * 96.0 / 72.0;
}

qreal Mm(qreal mm) {
    return mm * kDpi / 25.4;
}

// Page geometry (A4 portrait) and the text area inside it.
const qreal kPageWidth = Mm(210);
const qreal kPageHeight = Mm(297);
const qreal kMarginLeft = Mm(24);
const qreal kMarginRight = Mm(22);
const qreal kMarginTop = Mm(26);
const qreal kMarginBottom = Mm(24);
const qreal kBodyWidth = kPageWidth - kMarginLeft - kMarginRight;
const qreal kBodyHeight = kPageHeight - kMarginTop - kMarginBottom;

const QColor kAccent(0x1f, 0x4e, 0x85);
const QColor kAccentLight(0x2f, 0x6f, 0xb5);
const QColor kText(0x1e, 0x23, 0x2a);
const QColor kMuted(0x6b, 0x75, 0x80);
const QColor kRule(0xb8, 0xc2, 0xcc);
const QColor kCodeBack(0xf2, 0xf4, 0xf7);
const QColor kTableHead(0xe4, 0xec, 0xf5);
const QColor kNoteBack(0xfd, 0xf6, 0xe3);
const QColor kNoteBar(0xe0, 0x9a, 0x1e);

void Fail(const QString& text) {
    std::fprintf(stderr, "qel-manual-pdf: %s\n", qPrintable(text));
}

struct FontChoice {
    QStringList body; // Latin face first, then a face with Chinese glyphs
    QStringList mono;
};

// Prefers WenQuanYi Micro Hei for Chinese; falls back to any font that covers Simplified
// Chinese, and warns when there is none (the Chinese texts would then be missing).
FontChoice ChooseFonts() {
    const QStringList all = QFontDatabase::families();
    QString cjk;
    if (all.contains(QStringLiteral("WenQuanYi Micro Hei"))) {
        cjk = QStringLiteral("WenQuanYi Micro Hei");
    } else {
        const QStringList chinese = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
        if (!chinese.isEmpty())
            cjk = chinese.first();
    }
    if (cjk.isEmpty())
        Fail(QStringLiteral("warning: no font with Chinese glyphs found (install "
                            "fonts-wqy-microhei); Chinese texts will be missing"));

    FontChoice f;
    const QString sans = all.contains(QStringLiteral("DejaVu Sans"))
                             ? QStringLiteral("DejaVu Sans")
                             : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    const QString mono = all.contains(QStringLiteral("DejaVu Sans Mono"))
                             ? QStringLiteral("DejaVu Sans Mono")
                             : QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    f.body << sans;
    f.mono << mono;
    if (!cjk.isEmpty()) {
        f.body << cjk;
        const QString cjkMono = cjk + QStringLiteral(" Mono");
        f.mono << (all.contains(cjkMono) ? cjkMono : cjk);
    }
    return f;
}

QFont MakeFont(const QStringList& families, qreal points, bool bold = false) {
    QFont font;
    font.setFamilies(families);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

QImage ToImage(const QPixmap& pixmap) {
    QImage image = pixmap.toImage();
    image.setDevicePixelRatio(1.0);
    return image;
}

// Front matter taken off the Markdown: the "# " title line and the paragraph after it.
struct FrontMatter {
    QString title;
    QString subtitle;
};

bool SplitFrontMatter(QString& markdown, FrontMatter& front) {
    QStringList lines = markdown.split(QLatin1Char('\n'));
    int i = 0;
    while (i < lines.size() && lines[i].trimmed().isEmpty())
        ++i;
    if (i >= lines.size() || !lines[i].startsWith(QLatin1String("# ")))
        return false;
    front.title = lines[i].mid(2).trimmed();
    ++i;
    while (i < lines.size() && lines[i].trimmed().isEmpty())
        ++i;
    QStringList sub;
    while (i < lines.size() && !lines[i].trimmed().isEmpty() && !lines[i].startsWith('#'))
        sub << lines[i++].trimmed();
    front.subtitle = sub.join(QLatin1Char(' '));
    markdown = lines.mid(i).join(QLatin1Char('\n'));
    return true;
}

// Applies change to the character format of every fragment of block (and to the block's own
// character format, which empty lines and list bullets use).
void RestyleBlock(const QTextBlock& block, const std::function<void(QTextCharFormat&)>& change) {
    QTextCursor cursor(block);
    QTextCharFormat blockChar = block.charFormat();
    change(blockChar);
    cursor.setBlockCharFormat(blockChar);
    std::vector<std::pair<int, int>> ranges;
    std::vector<QTextCharFormat> formats;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment frag = it.fragment();
        if (!frag.isValid())
            continue;
        QTextCharFormat f = frag.charFormat();
        change(f);
        ranges.emplace_back(frag.position(), frag.length());
        formats.push_back(f);
    }
    for (size_t k = 0; k < ranges.size(); ++k) {
        cursor.setPosition(ranges[k].first);
        cursor.setPosition(ranges[k].first + ranges[k].second, QTextCursor::KeepAnchor);
        cursor.setCharFormat(formats[k]);
    }
}

bool IsCode(const QTextBlock& b) {
    const QTextBlockFormat f = b.blockFormat();
    return f.hasProperty(QTextFormat::BlockCodeFence) ||
           f.hasProperty(QTextFormat::BlockCodeLanguage);
}

bool IsQuote(const QTextBlock& b) {
    return b.blockFormat().intProperty(QTextFormat::BlockQuoteLevel) > 0;
}

bool InTable(const QTextBlock& b) {
    return QTextCursor(b).currentTable() != nullptr;
}

struct Heading {
    int level; // 2 chapter, 3 section, 4 subsection
    QString text;
    QTextBlock block;
    int page = 0; // body page index, set after layout
};

class ManualTypesetter {
public:
    ManualTypesetter(const FontChoice& fonts, QPagedPaintDevice* device)
        : m_fonts(fonts), m_device(device) {}

    bool Load(QString markdown, QString* error);
    void Paginate();
    bool Paint(QPainter& painter, QPdfWriter& writer);
    const FrontMatter& Front() const { return m_front; }

private:
    void Style();
    void StyleTable(QTextTable* table);
    QRectF BlockRect(const QTextBlock& b) const;
    int PageOf(qreal y) const { return int(std::floor(y / kBodyHeight)); }
    int BodyPages() const;
    void PaintTitle(QPainter& p);
    int TocPages() const;
    void PaintToc(QPainter& p, QPdfWriter& writer, int firstBodyPage);
    void PaintDecorations(QPainter& p, int page);
    void PaintFrame(QPainter& p, int pageNumber, const QString& chapter);

    FontChoice m_fonts;
    QPagedPaintDevice* m_device;
    QTextDocument m_doc;
    FrontMatter m_front;
    std::vector<Heading> m_headings;
};

bool ManualTypesetter::Load(QString markdown, QString* error) {
    if (!SplitFrontMatter(markdown, m_front)) {
        *error = QStringLiteral("the manual must start with a \"# \" title line");
        return false;
    }
    m_doc.documentLayout()->setPaintDevice(m_device);
    m_doc.setDocumentMargin(0);
    m_doc.setIndentWidth(Css(16));
    // Tab stops every eight characters of the code font (the text report uses tabs).
    QTextOption option = m_doc.defaultTextOption();
    option.setTabStopDistance(Css(8 * 5.1));
    m_doc.setDefaultTextOption(option);
    m_doc.setDefaultFont(MakeFont(m_fonts.body, 10));
    m_doc.setPageSize(QSizeF(kBodyWidth, kBodyHeight));
    m_doc.setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);
    // After the text: setMarkdown drops the resources a document had.
    // Drawn at four times their design size so that they stay sharp when printed.
    for (const QString& url : ManualArtUrls())
        m_doc.addResource(QTextDocument::ImageResource, QUrl(url), ManualArtImage(url, 4));

    // Every picture must be one of ours: a typo would otherwise print an empty box.
    QStringList unknown;
    for (QTextBlock b = m_doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            if (f.isImageFormat() && !IsManualArt(f.toImageFormat().name()))
                unknown << f.toImageFormat().name();
        }
    if (!unknown.isEmpty()) {
        *error = QStringLiteral("unknown pictures: ") + unknown.join(QStringLiteral(", "));
        return false;
    }
    Style();
    return true;
}

void ManualTypesetter::Style() {
    QTextCursor doc(&m_doc);
    doc.beginEditBlock();
    int chapter = 0, section = 0;
    bool firstChapter = true;
    for (QTextBlock b = m_doc.begin(); b.isValid(); b = b.next()) {
        QTextBlockFormat bf = b.blockFormat();
        const int level = bf.headingLevel();
        QTextCursor cursor(b);
        if (level >= 2) {
            QString number;
            qreal size = 10.5, before = Css(10), after = Css(4);
            QColor colour = kText;
            if (level == 2) {
                number = QString::number(++chapter);
                section = 0;
                size = 19;
                before = 0;
                after = Css(16);
                colour = kAccent;
                bf.setPageBreakPolicy(firstChapter ? QTextFormat::PageBreak_Auto
                                                   : QTextFormat::PageBreak_AlwaysBefore);
                firstChapter = false;
            } else if (level == 3) {
                number = QStringLiteral("%1.%2").arg(chapter).arg(++section);
                size = 13;
                before = Css(16);
                after = Css(6);
                colour = kAccent;
            }
            bf.setTopMargin(before);
            bf.setBottomMargin(after);
            bf.setLineHeight(100, QTextBlockFormat::ProportionalHeight);
            cursor.setBlockFormat(bf);
            RestyleBlock(b, [&](QTextCharFormat& f) {
                f.clearProperty(QTextFormat::FontSizeAdjustment);
                f.setFontFamilies(m_fonts.body);
                f.setFontPointSize(size);
                f.setFontWeight(QFont::Bold);
                f.setForeground(colour);
            });
            const QString text = b.text();
            if (!number.isEmpty()) {
                QTextCharFormat f = b.charFormat();
                cursor.movePosition(QTextCursor::StartOfBlock);
                cursor.insertText(number + QStringLiteral("\u2003"), f);
            }
            m_headings.push_back(
                Heading{level, number.isEmpty() ? text : number + QLatin1Char(' ') + text, b});
            continue;
        }
        if (IsCode(b)) {
            const bool first = !IsCode(b.previous());
            const bool last = !IsCode(b.next());
            bf.setLeftMargin(Pt(8));
            bf.setRightMargin(Pt(8));
            bf.setTopMargin(first ? Css(8) : 0);
            bf.setBottomMargin(last ? Css(10) : 0);
            bf.setLineHeight(100, QTextBlockFormat::ProportionalHeight);
            cursor.setBlockFormat(bf);
            RestyleBlock(b, [&](QTextCharFormat& f) {
                f.setFontFamilies(m_fonts.mono);
                f.setFontPointSize(8.5);
                f.setForeground(kText);
            });
            continue;
        }
        // Body text, list items, table cells, notes.
        const bool table = InTable(b);
        if (table) {
            bf.setTopMargin(0);
            bf.setBottomMargin(0);
        } else if (b.textList()) {
            const bool lastItem = b.textList() != b.next().textList();
            bf.setTopMargin(0);
            bf.setBottomMargin(Css(lastItem ? 8 : 3));
        } else if (IsQuote(b)) {
            bf.setLeftMargin(Pt(14));
            bf.setRightMargin(Pt(10));
            bf.setTopMargin(Css(10));
            bf.setBottomMargin(Css(12));
        } else {
            // The empty paragraph after a table makes the space below it.
            const bool afterTable = b.text().isEmpty() && InTable(b.previous());
            bf.setTopMargin(afterTable ? Css(4) : 0);
            bf.setBottomMargin(Css(6));
        }
        bf.setLineHeight(table ? 112 : 122, QTextBlockFormat::ProportionalHeight);
        cursor.setBlockFormat(bf);
        RestyleBlock(b, [&](QTextCharFormat& f) {
            if (f.isImageFormat()) {
                QTextImageFormat image = f.toImageFormat();
                if (const qreal points = ManualArtPoints(image.name()); points > 0) {
                    image.setWidth(Css(points));
                    image.setHeight(Css(points * ManualArtAspect(image.name())));
                    image.setVerticalAlignment(QTextCharFormat::AlignMiddle);
                }
                f = image;
                return;
            }
            if (f.fontFixedPitch()) {
                f.setFontFamilies(m_fonts.mono);
                f.setFontPointSize(table ? 8.3 : 8.8);
                f.setForeground(QColor(0x8a, 0x2d, 0x1f));
            } else {
                f.setFontFamilies(m_fonts.body);
                f.setFontPointSize(table ? 9 : 10);
                if (!f.foreground().isOpaque() || f.foreground().style() == Qt::NoBrush)
                    f.setForeground(kText);
            }
        });
    }
    // The list bullets take their look from the list format.
    for (QTextBlock b = m_doc.begin(); b.isValid(); b = b.next())
        if (QTextList* list = b.textList()) {
            QTextListFormat lf = list->format();
            lf.setIndent(1);
            list->setFormat(lf);
        }
    doc.endEditBlock();

    // Tables, found through the frame tree.
    std::function<void(QTextFrame*)> walk = [&](QTextFrame* frame) {
        for (QTextFrame* child : frame->childFrames()) {
            if (auto* table = qobject_cast<QTextTable*>(child))
                StyleTable(table);
            walk(child);
        }
    };
    walk(m_doc.rootFrame());
}

void ManualTypesetter::StyleTable(QTextTable* table) {
    QTextTableFormat tf = table->format();
    // One screen pixel (0.75 pt); thinner borders vanish.
    tf.setBorder(1.0);
    tf.setBorderBrush(kRule);
    tf.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    tf.setBorderCollapse(true);
    tf.setCellSpacing(0);
    tf.setCellPadding(Css(3));
    tf.setTopMargin(Css(4));
    // The empty paragraph that follows every table gives the space below it; a bottom margin
    // here could push a lone repeated header row onto the next page.
    tf.setBottomMargin(0);
    tf.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    tf.setHeaderRowCount(1);
    // Columns as wide as their content needs, the last one taking what is left.
    tf.setColumnWidthConstraints({});
    table->setFormat(tf);
    for (int c = 0; c < table->columns(); ++c) {
        QTextTableCell cell = table->cellAt(0, c);
        QTextTableCellFormat cf = cell.format().toTableCellFormat();
        cf.setBackground(kTableHead);
        cell.setFormat(cf);
        for (auto it = cell.begin(); !it.atEnd(); ++it) {
            const QTextBlock b = it.currentBlock();
            if (b.isValid())
                RestyleBlock(b, [](QTextCharFormat& f) { f.setFontWeight(QFont::Bold); });
        }
    }
}

QRectF ManualTypesetter::BlockRect(const QTextBlock& b) const {
    return m_doc.documentLayout()->blockBoundingRect(b);
}

int ManualTypesetter::BodyPages() const {
    return std::max(
        1, int(std::ceil(m_doc.documentLayout()->documentSize().height() / kBodyHeight - 1e-6)));
}

void ManualTypesetter::Paginate() {
    // Keep each section heading with at least a few lines of what follows it.
    const qreal keep = Pt(60);
    for (int round = 0; round < 200; ++round) {
        bool moved = false;
        for (const Heading& h : m_headings) {
            if (h.level < 3)
                continue;
            const QRectF r = BlockRect(h.block);
            const int page = PageOf(r.top());
            const qreal pageEnd = (page + 1) * kBodyHeight;
            const qreal pageTop = page * kBodyHeight;
            if (r.top() - pageTop > Pt(30) && r.bottom() + keep > pageEnd) {
                QTextBlockFormat bf = h.block.blockFormat();
                bf.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
                QTextCursor(h.block).setBlockFormat(bf);
                moved = true;
                break;
            }
        }
        if (!moved)
            break;
    }
    for (Heading& h : m_headings)
        h.page = PageOf(BlockRect(h.block).top() + 1);
}

void ManualTypesetter::PaintTitle(QPainter& p) {
    // A band across the top with the title, the program icon below, and the toolbar pictures
    // as a strip near the foot of the page.
    const qreal band = Mm(112);
    QLinearGradient g(0, 0, 0, band);
    g.setColorAt(0, kAccentLight);
    g.setColorAt(1, kAccent);
    p.fillRect(QRectF(0, 0, kPageWidth, band), g);

    p.setPen(Qt::white);
    p.setFont(MakeFont(m_fonts.body, 34, true));
    const QRectF titleBox(kMarginLeft, Mm(48), kBodyWidth, Mm(22));
    p.drawText(titleBox, Qt::AlignLeft | Qt::AlignBottom, m_front.title);
    p.setFont(MakeFont(m_fonts.body, 16));
    p.drawText(QRectF(kMarginLeft, Mm(74), kBodyWidth, Mm(12)), Qt::AlignLeft | Qt::AlignTop,
               m_front.subtitle);
    p.setPen(QPen(QColor(255, 255, 255, 150), Pt(1)));
    p.drawLine(QPointF(kMarginLeft, Mm(71)), QPointF(kPageWidth - kMarginRight, Mm(71)));

    const qreal iconSize = Mm(72);
    const QImage icon = ToImage(ProgramPixmap(768));
    p.drawImage(QRectF((kPageWidth - iconSize) / 2, Mm(142), iconSize, iconSize), icon);

    const ToolbarArt strip[] = {ToolbarArt::Open,  ToolbarArt::Save,  ToolbarArt::Option,
                                ToolbarArt::Mode1, ToolbarArt::Mode2, ToolbarArt::Mode3,
                                ToolbarArt::Mode4, ToolbarArt::Mode5, ToolbarArt::Download,
                                ToolbarArt::Help,  ToolbarArt::LinkOn};
    const int n = int(sizeof(strip) / sizeof(strip[0]));
    const qreal cell = Mm(9), gap = Mm(3);
    qreal x = (kPageWidth - (n * cell + (n - 1) * gap)) / 2;
    for (ToolbarArt art : strip) {
        p.drawImage(QRectF(x, Mm(246), cell, cell), ToImage(ToolbarPixmap(art, 4)));
        x += cell + gap;
    }
    p.setPen(QPen(kRule, Pt(0.8)));
    p.drawLine(QPointF(kMarginLeft, Mm(262)), QPointF(kPageWidth - kMarginRight, Mm(262)));
}

// Table of contents: chapters and sections with dotted leaders to their page numbers.
struct TocMetrics {
    qreal title = Pt(44);
    qreal chapter = Pt(24);
    qreal section = Pt(16);
};

int ManualTypesetter::TocPages() const {
    const TocMetrics m;
    int pages = 1;
    qreal y = m.title;
    for (const Heading& h : m_headings) {
        if (h.level > 3)
            continue;
        const qreal step = h.level == 2 ? m.chapter : m.section;
        if (y + step > kBodyHeight) {
            ++pages;
            y = 0;
        }
        y += step;
    }
    return pages;
}

void ManualTypesetter::PaintToc(QPainter& p, QPdfWriter& writer, int firstBodyPage) {
    const TocMetrics m;
    int pageNumber = 2;
    writer.newPage();
    PaintFrame(p, pageNumber, QStringLiteral("Contents"));
    p.setPen(kAccent);
    p.setFont(MakeFont(m_fonts.body, 19, true));
    p.drawText(QRectF(kMarginLeft, kMarginTop, kBodyWidth, Pt(30)), Qt::AlignLeft | Qt::AlignTop,
               QStringLiteral("Contents"));
    qreal y = m.title;
    for (const Heading& h : m_headings) {
        if (h.level > 3)
            continue;
        const bool chapter = h.level == 2;
        const qreal step = chapter ? m.chapter : m.section;
        if (y + step > kBodyHeight) {
            writer.newPage();
            PaintFrame(p, ++pageNumber, QStringLiteral("Contents"));
            y = 0;
        }
        const QFont font = MakeFont(m_fonts.body, chapter ? 11 : 10, chapter);
        p.setFont(font);
        p.setPen(chapter ? kText : kText.lighter(130));
        const qreal indent = chapter ? 0 : Pt(22);
        const QRectF line(kMarginLeft + indent, kMarginTop + y, kBodyWidth - indent, step);
        const QString number = QString::number(firstBodyPage + h.page);
        const QFontMetricsF fm(font, m_device);
        const qreal numberWidth = fm.horizontalAdvance(number);
        const qreal textWidth = fm.horizontalAdvance(h.text);
        p.drawText(line, Qt::AlignLeft | Qt::AlignBottom, h.text);
        p.drawText(line, Qt::AlignRight | Qt::AlignBottom, number);
        y += step;
        // Dotted leader between the two.
        const qreal baseline = line.bottom() - fm.descent();
        p.setPen(QPen(kRule, Pt(0.9), Qt::DotLine));
        const qreal from = line.left() + textWidth + Pt(6);
        const qreal to = line.right() - numberWidth - Pt(6);
        if (to > from)
            p.drawLine(QPointF(from, baseline), QPointF(to, baseline));
    }
}

// Running header and footer of a numbered page.
void ManualTypesetter::PaintFrame(QPainter& p, int pageNumber, const QString& chapter) {
    const QFont small = MakeFont(m_fonts.body, 8);
    p.setFont(small);
    p.setPen(kMuted);
    const qreal headerBase = kMarginTop - Mm(9);
    const QRectF header(kMarginLeft, headerBase - Pt(12), kBodyWidth, Pt(12));
    p.drawText(header, Qt::AlignLeft | Qt::AlignBottom, m_front.title);
    p.drawText(header, Qt::AlignRight | Qt::AlignBottom, chapter);
    p.setPen(QPen(kRule, Pt(0.6)));
    p.drawLine(QPointF(kMarginLeft, headerBase + Pt(3)),
               QPointF(kPageWidth - kMarginRight, headerBase + Pt(3)));

    const qreal footerTop = kPageHeight - kMarginBottom + Mm(9);
    const QRectF footer(kMarginLeft, footerTop, kBodyWidth, Pt(14));
    p.setPen(kMuted);
    p.drawText(footer, Qt::AlignLeft | Qt::AlignTop, m_front.subtitle.section(QChar(0xB7), 0, 0));
    p.setFont(MakeFont(m_fonts.body, 9, true));
    p.setPen(kText);
    p.drawText(footer, Qt::AlignRight | Qt::AlignTop, QString::number(pageNumber));
}

// Top and bottom of the text of a block in document coordinates, margins left out.
std::pair<qreal, qreal> TextExtent(const QTextBlock& b) {
    const QTextLayout* layout = b.layout();
    if (!layout || layout->lineCount() == 0)
        return {0, 0};
    const qreal y = layout->position().y();
    return {y + layout->lineAt(0).rect().top(),
            y + layout->lineAt(layout->lineCount() - 1).rect().bottom()};
}

// Boxes behind code and notes, and the rule under chapter titles, for one body page. The
// painter is in document coordinates.
void ManualTypesetter::PaintDecorations(QPainter& p, int page) {
    const qreal top = page * kBodyHeight, bottom = top + kBodyHeight;
    p.setRenderHint(QPainter::Antialiasing, true);
    for (QTextBlock b = m_doc.begin(); b.isValid(); b = b.next()) {
        if (InTable(b))
            continue;
        const QRectF r = BlockRect(b);
        if (r.bottom() < top || r.top() > bottom)
            continue;
        if (b.blockFormat().headingLevel() == 2) {
            p.setPen(QPen(kAccentLight, Pt(1.4)));
            const qreal y = TextExtent(b).second + Pt(5);
            p.drawLine(QPointF(0, y), QPointF(kBodyWidth, y));
        } else if (IsCode(b) && !IsCode(b.previous())) {
            QTextBlock last = b;
            while (IsCode(last.next()))
                last = last.next();
            const QRectF box(0, TextExtent(b).first - Pt(5), kBodyWidth,
                             TextExtent(last).second - TextExtent(b).first + Pt(10));
            p.setPen(QPen(QColor(0xdd, 0xe2, 0xe8), Pt(0.6)));
            p.setBrush(kCodeBack);
            p.drawRoundedRect(box, Pt(3), Pt(3));
        } else if (IsQuote(b)) {
            const auto [from, to] = TextExtent(b);
            const QRectF box(0, from - Pt(6), kBodyWidth, to - from + Pt(12));
            p.setPen(Qt::NoPen);
            p.setBrush(kNoteBack);
            p.drawRect(box);
            p.setBrush(kNoteBar);
            p.drawRect(QRectF(box.left(), box.top(), Pt(3), box.height()));
        }
    }
}

bool ManualTypesetter::Paint(QPainter& p, QPdfWriter& writer) {
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    PaintTitle(p);

    const int tocPages = TocPages();
    const int firstBodyPage = 2 + tocPages; // printed number of the first body page
    PaintToc(p, writer, firstBodyPage);

    const int pages = BodyPages();
    size_t next = 0;
    QString chapter;
    for (int page = 0; page < pages; ++page) {
        if (!writer.newPage())
            return false;
        while (next < m_headings.size() && m_headings[next].page <= page) {
            if (m_headings[next].level == 2)
                chapter = m_headings[next].text;
            ++next;
        }
        PaintFrame(p, firstBodyPage + page, chapter);
        p.save();
        p.translate(kMarginLeft, kMarginTop - page * kBodyHeight);
        const QRectF view(0, page * kBodyHeight, kBodyWidth, kBodyHeight);
        p.setClipRect(view.adjusted(-Pt(4), 0, Pt(4), 0));
        PaintDecorations(p, page);
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = view;
        context.palette.setColor(QPalette::Text, kText);
        m_doc.documentLayout()->draw(&p, context);
        p.restore();
    }
    return true;
}

// The creation date of the PDF, in seconds since 1970: SOURCE_DATE_EPOCH, else the fallback given
// on the command line, else 0. -1 when either is not a number.
qint64 CreationEpoch(const QByteArray& fallback) {
    const QByteArray value =
        qEnvironmentVariableIsSet("SOURCE_DATE_EPOCH") ? qgetenv("SOURCE_DATE_EPOCH") : fallback;
    if (value.isEmpty())
        return 0;
    bool ok = false;
    const qint64 epoch = value.trimmed().toLongLong(&ok);
    return ok && epoch >= 0 ? epoch : -1;
}

// Overwrites each value that follows OPENING up to CLOSING with STAMP and the one of ZONES (time
// zone forms of UTC) that fills the same number of bytes, so that the offsets in the
// cross-reference table stay right. False when a value has a length no form fills.
bool OverwriteDates(QByteArray& pdf, const QByteArray& opening, char closing,
                    const QByteArray& stamp, std::initializer_list<const char*> zones) {
    QByteArrayMatcher matcher(opening);
    for (qsizetype at = matcher.indexIn(pdf); at >= 0; at = matcher.indexIn(pdf, at + 1)) {
        const qsizetype from = at + opening.size();
        const qsizetype to = pdf.indexOf(closing, from);
        if (to < 0)
            return false;
        bool filled = false;
        for (const char* zone : zones) {
            const QByteArray value = stamp + zone;
            if (value.size() == to - from) {
                pdf.replace(from, value.size(), value);
                filled = true;
                break;
            }
        }
        if (!filled)
            return false;
    }
    return true;
}

// Sets every date of the PDF to DATE: those of the document information ("/CreationDate
// (D:20260101120000Z)") and, where the PDF has XMP metadata, those in it
// ("xmp:CreateDate="2026-01-01T12:00:00Z"").
bool RewriteDates(QByteArray& pdf, const QDateTime& date) {
    const QDateTime utc = date.toUTC();
    const QByteArray info = "D:" + utc.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
    const QByteArray xmp = utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1();
    bool ok = true;
    for (const char* key : {"/CreationDate (", "/ModDate ("})
        ok = ok && OverwriteDates(pdf, key, ')', info, {"", "Z", "+00'00", "+00'00'"});
    for (const char* key : {"xmp:CreateDate=\"", "xmp:ModifyDate=\"", "xmp:MetadataDate=\""})
        ok = ok && OverwriteDates(pdf, key, '"', xmp, {"Z", "+00:00"});
    return ok;
}

// Gives the document ID in the trailer ("/ID [<hex> <hex>]"), which the PDF writer makes up at
// random, a value that follows from the rest of the document: its hex digits are zeroed, the
// whole file hashed, and the hash written over them, each string keeping its length.
void RewriteDocumentId(QByteArray& pdf) {
    const qsizetype id = pdf.lastIndexOf("/ID [");
    if (id < 0)
        return;
    const qsizetype end = pdf.indexOf(']', id);
    if (end < 0)
        return;
    std::vector<qsizetype> digits;
    bool inHex = false;
    for (qsizetype i = id + 5; i < end; ++i) {
        const char c = pdf.at(i);
        if (c == '<' || c == '>')
            inHex = c == '<';
        else if (inHex && std::isxdigit(static_cast<unsigned char>(c)))
            digits.push_back(i);
    }
    for (qsizetype i : digits)
        pdf[i] = '0';
    QByteArray hex;
    QByteArray seed = pdf;
    while (hex.size() < qsizetype(digits.size())) {
        seed = QCryptographicHash::hash(seed, QCryptographicHash::Sha256);
        hex += seed.toHex().toUpper();
    }
    for (size_t i = 0; i < digits.size(); ++i)
        pdf[digits[i]] = hex.at(qsizetype(i));
}

} // namespace

int main(int argc, char** argv) {
    // The PDF writer keeps the fonts in a hash and writes them in its order, so that order must
    // not change from run to run.
    QHashSeed::setDeterministicGlobalSeed();
    QGuiApplication app(argc, argv);
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "Usage: qel-manual-pdf MANUAL.md OUTPUT.pdf [RELEASE_EPOCH]\n");
        return 2;
    }
    const QString input = QString::fromUtf8(argv[1]);
    const QString output = QString::fromUtf8(argv[2]);
    const qint64 epoch = CreationEpoch(argc == 4 ? QByteArray(argv[3]) : QByteArray());
    if (epoch < 0) {
        Fail(QStringLiteral("SOURCE_DATE_EPOCH and RELEASE_EPOCH must be seconds since 1970"));
        return 2;
    }

    QFile in(input);
    if (!in.open(QIODevice::ReadOnly)) {
        Fail(input + QStringLiteral(": ") + in.errorString());
        return 1;
    }
    const QString markdown = QString::fromUtf8(in.readAll());

    // Typeset in memory first: the date and the document ID are set afterwards.
    QBuffer pdf;
    pdf.open(QIODevice::WriteOnly);
    QPdfWriter writer(&pdf);
    writer.setResolution(kDpi);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
    writer.setCreator(QStringLiteral("qel-manual-pdf"));

    ManualTypesetter manual(ChooseFonts(), &writer);
    QString error;
    if (!manual.Load(markdown, &error)) {
        Fail(input + QStringLiteral(": ") + error);
        return 1;
    }
    writer.setTitle(manual.Front().title + QStringLiteral(" \u2014 ") + manual.Front().subtitle);
    manual.Paginate();

    QPainter painter;
    if (!painter.begin(&writer)) {
        Fail(QStringLiteral("cannot start the PDF"));
        return 1;
    }
    const bool painted = manual.Paint(painter, writer);
    painter.end();
    if (!painted) {
        Fail(QStringLiteral("the manual cannot be typeset"));
        return 1;
    }

    QByteArray bytes = pdf.data();
    const QDateTime created = QDateTime::fromSecsSinceEpoch(epoch, QTimeZone::utc());
    if (!RewriteDates(bytes, created)) {
        Fail(QStringLiteral("the PDF's dates have an unexpected form"));
        return 1;
    }
    RewriteDocumentId(bytes);

    QDir().mkpath(QFileInfo(output).absolutePath());
    QSaveFile out(output);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        Fail(output + QStringLiteral(": cannot be written"));
        return 1;
    }
    return 0;
}
