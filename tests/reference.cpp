/*
 * Loads the reference values that tests compare the model with, from text files in the
 * TAMBLOR_TEST_DATA folder. open_data opens a file and skips its first line, then the two public
 * readers take whitespace-separated values in a fixed order. The order of the >> operators here
 * and the order in the files must therefore change together.
 */
#include "reference.hpp"

#include <fstream>
#include <limits>
#include <stdexcept>

namespace tests {

namespace {

std::ifstream open_data(const std::string& name) {
    std::ifstream in(std::string(TAMBLOR_TEST_DATA) + "/" + name);
    if (!in) {
        throw std::runtime_error("cannot open test data " + name);
    }
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n'); // the comment line
    return in;
}

// The count comes first, then that many values. A failed count reads as 0 and gives an empty
// vector.
model::Vector read_list(std::istream& in) {
    Eigen::Index n = 0;
    in >> n;
    model::Vector v(n);
    for (Eigen::Index i = 0; i < n; ++i) {
        in >> v(i);
    }
    return v;
}

// Cells come row by row, each as a real and an imaginary part.
model::ComplexMatrix read_matrix(std::istream& in) {
    std::string tag;
    Eigen::Index rows = 0;
    Eigen::Index cols = 0;
    in >> tag >> rows >> cols;
    model::ComplexMatrix m(rows, cols);
    for (Eigen::Index i = 0; i < rows; ++i) {
        for (Eigen::Index k = 0; k < cols; ++k) {
            double re = 0;
            double im = 0;
            in >> re >> im;
            m(i, k) = {re, im};
        }
    }
    return m;
}

} // namespace

std::vector<ReferencePanel> read_reference_panels() {
    std::ifstream in = open_data("panels.txt");
    std::vector<ReferencePanel> panels;
    std::string word;
    while (in >> word && word == "panel") {
        ReferencePanel panel;
        in >> panel.name >> panel.network >> panel.d >> panel.h >> panel.dx >> panel.Ntrafo >>
            panel.Vstatic >> panel.r;
        panel.Nx = read_list(in);
        panel.R = read_list(in);
        panel.phi = read_list(in);
        panel.p = read_matrix(in);
        panel.q = read_matrix(in);
        // A stream that has failed stays failed, so this one check covers every read since the
        // panel's name.
        if (!in) {
            throw std::runtime_error("malformed panel " + panel.name);
        }
        panels.push_back(std::move(panel));
    }
    return panels;
}

std::vector<ReferenceHankel> read_reference_hankel() {
    std::ifstream in = open_data("hankel.txt");
    std::vector<ReferenceHankel> values;
    double x = 0;
    double re = 0;
    double im = 0;
    while (in >> x >> re >> im) {
        values.push_back({x, {re, im}});
    }
    return values;
}

} // namespace tests
