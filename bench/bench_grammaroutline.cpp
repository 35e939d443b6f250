// The grammar outline of a large grammar: 500 top-level structures of 100
// number elements each (50,000 elements).  One round fills an outline view
// with the grammar's model and expands every structure, then resets the
// model (a change from elsewhere) and lets the view put the expansion back.
// The baseline is the same tree as a QStandardItemModel (a text and an icon
// per row) in the same kind of view, filled and expanded the same way.
//
// Reports "fill_x_vs_standard" = outline fill / standard fill (the goal is
// at most 2) and "reset_x_vs_fill" = reset with expansion restored / the
// outline's first fill (the goal is at most 1).
#include "appbenchmain.h"
#include "benchsupport.h"
#include "largegrammar.h"

#include "grammar/grammararray.h"
#include "grammar/grammaroutlinemodel.h"
#include "grammar/grammaroutlineview.h"
#include "grammar/structurenode.h"

#include <QApplication>
#include <QStandardItemModel>
#include <QTreeView>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>


namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStructures = 500;
constexpr int kElements = 100;

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

HGRAMMAR makeGrammar()
{
    return vxbench::LargeGrammarCore::shared().make(kStructures, kElements);
}

void dropGrammar(HGRAMMAR h)
{
    vxbench::LargeGrammarCore::shared().drop(h);
}

// Lays the view's rows out and paints it once, as showing it would.
void settle(QTreeView &view)
{
    view.scrollToBottom();
    view.viewport()->repaint();
    QCoreApplication::processEvents();
}

double standardFill()
{
    QTreeView view;
    view.resize(400, 600);
    view.show();
    QCoreApplication::processEvents();
    const auto start = Clock::now();
    QStandardItemModel model;
    const QIcon icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    for (int s = 0; s < kStructures; ++s) {
        auto *structure = new QStandardItem(icon, QStringLiteral("structure %1").arg(s));
        QList<QStandardItem *> children;
        children.reserve(kElements);
        for (int e = 0; e < kElements; ++e)
            children.append(new QStandardItem(icon, e == 0 ? QStringLiteral("<field>") : QStringLiteral("<field-%1>").arg(e)));
        structure->appendRows(children);
        model.appendRow(structure);
    }
    view.setModel(&model);
    view.expandAll();
    settle(view);
    const auto end = Clock::now();
    view.setModel(nullptr);
    return seconds(start, end);
}

struct OutlineRound {
    double fill = 0;
    double reset = 0;
};

OutlineRound outlineRound()
{
    HGRAMMAR h = makeGrammar();
    OutlineRound round;
    {
        vx::grammar::GrammarOutlineView view;
        view.resize(400, 600);
        view.show();
        QCoreApplication::processEvents();
        const auto start = Clock::now();
        vx::grammar::GrammarArray array(h);
        vx::grammar::GrammarOutlineModel model(&array);
        view.setOutlineModel(&model);
        view.expandAll();
        settle(view);
        const auto filled = Clock::now();
        model.resetFromCore();
        settle(view);
        const auto reset = Clock::now();
        if (model.rowCount() != kStructures || !view.isExpanded(model.index(kStructures - 1, 0)))
            std::abort();
        round.fill = seconds(start, filled);
        round.reset = seconds(filled, reset);
        view.setOutlineModel(nullptr);
    }
    dropGrammar(h);
    return round;
}

void BM_GrammarOutlineFill(benchmark::State &state)
{
    std::vector<double> fill, reset;
    for (auto _ : state) {
        const double base = standardFill();
        const OutlineRound round = outlineRound();
        fill.push_back(base > 0 ? round.fill / base : 0);
        reset.push_back(round.fill > 0 ? round.reset / round.fill : 0);
        state.counters["standard_ms"] = base * 1000.0;
        state.counters["outline_ms"] = round.fill * 1000.0;
    }
    state.counters["fill_x_vs_standard"] = vxbench::Percentile(fill, 0.5);
    state.counters["reset_x_vs_fill"] = vxbench::Percentile(reset, 0.5);
}
BENCHMARK(BM_GrammarOutlineFill)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return vxbench::runAppBenchmarks(argc, argv);
}
