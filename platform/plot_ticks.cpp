// The frequency axis: ticks whose labels are their frequencies written out in decimal.
#include "platform/plot_detail.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace platform {

namespace {

// ---- Frequency axis ticks --------------------------------------------------------------------

// digits × 10^exponent. Ticks are built from these so that a label is its tick's frequency
// written out in decimal, with no binary rounding between the two.
struct Decimal {
    std::int64_t digits;
    int exponent;
};

double value_of(Decimal d) {
    const double scale = std::pow(10.0, std::abs(d.exponent));
    const auto digits = static_cast<double>(d.digits);
    return d.exponent >= 0 ? digits * scale : digits / scale;
}

// The digits with the decimal point `exponent` places in from the right (or zeros appended).
QString fixed_text(std::int64_t digits, int exponent) {
    QString text = QString::number(digits);
    if (exponent >= 0) {
        return text + QString(exponent, '0');
    }
    const auto places = static_cast<qsizetype>(-exponent);
    if (text.size() <= places) {
        text.prepend(QString(places - text.size() + 1, '0'));
    }
    return text.left(text.size() - places) + '.' + text.right(places);
}

// "20", "12.5k", "19.95k", "0.5", "2M"; beyond the prefixes "2e12", which the axis draws as a
// power of ten.
QString label_of(Decimal d) {
    while (d.digits % 10 == 0 && d.digits != 0) {
        d.digits /= 10;
        ++d.exponent;
    }
    const int magnitude = static_cast<int>(QString::number(d.digits).size()) - 1 + d.exponent;
    if (magnitude >= 9 || magnitude < -3) {
        return fixed_text(d.digits, d.exponent - magnitude) + 'e' + QString::number(magnitude);
    }
    if (magnitude >= 6) {
        return fixed_text(d.digits, d.exponent - 6) + 'M';
    }
    if (magnitude >= 3) {
        return fixed_text(d.digits, d.exponent - 3) + 'k';
    }
    return fixed_text(d.digits, d.exponent);
}

struct TickPlan {
    QVector<double> major;
    QVector<QString> labels;
    QVector<double> minor;

    void add_major(Decimal d, const QCPRange& range) {
        if (const double v = value_of(d); range.contains(v)) {
            major.push_back(v);
            labels.push_back(label_of(d));
        }
    }
    void add_minor(Decimal d, const QCPRange& range) {
        if (const double v = value_of(d); range.contains(v)) {
            minor.push_back(v);
        }
    }
};

// Fewer labels than this and the axis no longer says where it is; more and they collide.
constexpr qsizetype min_labels = 3;
constexpr qsizetype max_labels = 16;

// One step of a 1-2-5 sequence: mantissa (1, 2 or 5) × 10^exponent.
struct Step {
    int mantissa;
    int exponent;
};

// The next smaller step of the sequence.
Step smaller(Step s) {
    return s.mantissa == 5   ? Step{2, s.exponent}
           : s.mantissa == 2 ? Step{1, s.exponent}
                             : Step{5, s.exponent - 1};
}

// The minor step between labels a step apart: fifths of 1 and 5, quarters of 2.
Step minor_step(Step s) {
    return s.mantissa == 1   ? Step{2, s.exponent - 1}
           : s.mantissa == 2 ? Step{5, s.exponent - 1}
                             : Step{1, s.exponent};
}

std::int64_t power_of_ten(int exponent) {
    std::int64_t p = 1;
    for (int i = 0; i < exponent; ++i) {
        p *= 10;
    }
    return p;
}

// 10, 20, 50, 100, 200, 500, 1k, …: the labels this field reads, the other mantissas of each
// decade as minor ticks.
TickPlan readable_ticks(const QCPRange& range, int first_decade, int last_decade) {
    TickPlan plan;
    for (int e = first_decade; e <= last_decade; ++e) {
        for (std::int64_t m = 1; m <= 9; ++m) {
            if (m == 1 || m == 2 || m == 5) {
                plan.add_major({m, e}, range);
            } else {
                plan.add_minor({m, e}, range);
            }
        }
    }
    return plan;
}

// Zoomed out: every `step`-th decade labelled, the decades (or with step 1 the mantissas)
// between them as minor ticks.
TickPlan decade_ticks(const QCPRange& range, int first_decade, int last_decade, Step step) {
    const auto every = static_cast<int>(step.mantissa * power_of_ten(step.exponent));
    const Step sub = minor_step(step);
    const auto minor_every =
        sub.exponent < 0 ? 1 : static_cast<int>(sub.mantissa * power_of_ten(sub.exponent));
    TickPlan plan;
    for (int e = first_decade; e <= last_decade; ++e) {
        if (e % every == 0) {
            plan.add_major({1, e}, range);
        } else if (e % minor_every == 0) {
            plan.add_minor({1, e}, range);
        }
        if (every == 1) {
            for (std::int64_t m = 2; m <= 9; ++m) {
                plan.add_minor({m, e}, range);
            }
        }
    }
    return plan;
}

// Zoomed in: the multiples of one step, minor ticks between them.
TickPlan linear_ticks(const QCPRange& range, Step step) {
    TickPlan plan;
    const auto multiples = [&](Step s, const auto& add) {
        const double size = value_of({s.mantissa, s.exponent});
        const auto first = static_cast<std::int64_t>(std::floor(range.lower / size)) - 1;
        const auto last = static_cast<std::int64_t>(std::ceil(range.upper / size)) + 1;
        for (std::int64_t n = first; n <= last; ++n) {
            add(n * s.mantissa, s.exponent);
        }
    };
    multiples(step, [&](std::int64_t digits, int exponent) {
        plan.add_major({digits, exponent}, range);
    });
    // Minor ticks lie on a grid at most one decade finer; those on a label are left out.
    const Step sub = minor_step(step);
    const std::int64_t major_in_sub_units =
        step.mantissa * power_of_ten(step.exponent - sub.exponent);
    multiples(sub, [&](std::int64_t digits, int exponent) {
        if (digits % major_in_sub_units != 0) {
            plan.add_minor({digits, exponent}, range);
        }
    });
    return plan;
}

// How much room the labels of an axis have: pixels per decade, and the room one label needs
// ("100k" and a gap). Unknown (no layout yet): as if there were room for every label.
struct LabelRoom {
    double decade_pixels = std::numeric_limits<double>::infinity();
    double label_pixels = 0;

    // Labels a fraction `decades` of a decade apart do not collide.
    [[nodiscard]] bool fits(double decades) const {
        return decades * decade_pixels >= label_pixels;
    }
};

// The ticks and labels of a logarithmic frequency axis showing `range`: the readable labels
// while at least three of them are visible and they have room; zoomed in further, the multiples
// of the largest 1-2-5 step of which three are; zoomed out, or on a narrow plot, fewer decades.
TickPlan frequency_ticks(const QCPRange& range, const LabelRoom& room) {
    if (!(range.lower > 0) || !(range.upper > range.lower) || !std::isfinite(range.upper)) {
        return {};
    }
    const int first = static_cast<int>(std::floor(std::log10(range.lower)));
    const int last = static_cast<int>(std::floor(std::log10(range.upper)));
    TickPlan plan = readable_ticks(range, first, last);
    // 1 and 2, or 5 and 10, are the closest readable labels: log10(2) of a decade apart.
    const bool readable_fit = room.fits(std::log10(2.0));
    if (plan.major.size() >= min_labels && plan.major.size() <= max_labels && readable_fit) {
        return plan;
    }
    if (plan.major.size() >= min_labels) {
        // On a plot too small for even these, the sparsest plan that still has two labels.
        TickPlan best = plan;
        for (Step step{1, 0};; step = step.mantissa == 1   ? Step{2, step.exponent}
                                      : step.mantissa == 2 ? Step{5, step.exponent}
                                                           : Step{1, step.exponent + 1}) {
            plan = decade_ticks(range, first, last, step);
            const double decades = step.mantissa * static_cast<double>(power_of_ten(step.exponent));
            if (plan.major.size() <= max_labels && room.fits(decades)) {
                return plan.major.size() >= 2 ? plan : best;
            }
            if (plan.major.size() >= 2) {
                best = plan;
            }
        }
    }
    const int width_decade = static_cast<int>(std::floor(std::log10(range.upper - range.lower)));
    for (Step step{5, width_decade};; step = smaller(step)) {
        // Finer than this, a label would need more digits than the tick's double holds.
        if (value_of({step.mantissa, step.exponent}) < range.upper * 1e-12) {
            return {};
        }
        plan = linear_ticks(range, step);
        if (plan.major.size() >= min_labels) {
            return plan;
        }
    }
}

// Labels a logarithmic frequency axis as this field reads it: 10, 20, 50, 100, …, 1k, 2k, …,
// with finer true labels (15k, 25k) once zoomed in past those.
class FrequencyTicker : public QCPAxisTicker {
public:
    explicit FrequencyTicker(QCPAxis* axis) : axis_(axis) {}

protected:
    QVector<double> createTickVector(double, const QCPRange& range) override {
        plan_ = frequency_ticks(range, room(range));
        return plan_.major;
    }
    QVector<double> createSubTickVector(int, const QVector<double>&) override {
        return plan_.minor;
    }
    QString getTickLabel(double tick, const QLocale&, QChar, int) override {
        const auto at = std::find(plan_.major.cbegin(), plan_.major.cend(), tick);
        return at == plan_.major.cend() ? QString::number(tick, 'g', 15)
                                        : plan_.labels[at - plan_.major.cbegin()];
    }

private:
    [[nodiscard]] LabelRoom room(const QCPRange& range) const {
        LabelRoom r;
        const QCPAxisRect* rect = axis_ != nullptr ? axis_->axisRect() : nullptr;
        const double pixels = rect == nullptr                          ? 0
                              : axis_->orientation() == Qt::Horizontal ? rect->width()
                                                                       : rect->height();
        const double decades = std::log10(range.upper / range.lower);
        if (pixels > 0 && decades > 0) {
            r.decade_pixels = pixels / decades;
            r.label_pixels = QFontMetricsF(axis_->tickLabelFont()).horizontalAdvance("100k") + 10;
        }
        return r;
    }

    QCPAxis* axis_; // the axis this ticker labels; it owns the ticker
    // The ticks of the range the axis asked for last; the labels and minor ticks the axis
    // asks for next belong to it.
    TickPlan plan_;
};

} // namespace

namespace detail {

bool is_frequency_axis(const QCPAxis& axis) {
    return !axis.ticker().dynamicCast<FrequencyTicker>().isNull();
}

} // namespace detail

void set_frequency_axis(QCPAxis* axis) {
    if (axis == nullptr) {
        throw model::Error("platform:axes", "no axis to make a frequency axis");
    }
    axis->setScaleType(QCPAxis::stLogarithmic);
    axis->setTicker(QSharedPointer<FrequencyTicker>::create(axis));
    // Labels come from the ticker; "b" draws its "2e12" beyond the prefixes as 2·10¹².
    axis->setNumberFormat("gb");
    // QCustomPlot leaves out a label that would cross the widget's edge: room for "100k" at
    // the end of a horizontal axis.
    if (axis->orientation() == Qt::Horizontal && axis->axisRect() != nullptr) {
        QMargins margins = axis->axisRect()->minimumMargins();
        margins.setRight(std::max(margins.right(), 24));
        axis->axisRect()->setMinimumMargins(margins);
    }
}

} // namespace platform
