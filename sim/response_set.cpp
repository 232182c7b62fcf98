/*
 * Turns a computed directivity into one text file per angle and writes the files as a set.
 * response_set_files builds names and contents in memory; write_response_set computes the
 * directivity, passes the files to platform::write_files and returns their paths. A leading −180°
 * is dropped from the angle lists while the response matrices keep their column for it, so column
 * lookups are shifted by the matching offset.
 */
#include "sim/response_set.hpp"

#include "model/error.hpp"
#include "platform/text.hpp"
#include "sim/export.hpp"

#include <cmath>

namespace sim {

namespace {

// −180° is the first angle of an orbit that reaches it, and the same direction as 180°.
Eigen::Index first_set_column(const model::Vector& angles) {
    // Looks at the first angle only and compares exactly. An orbit from −180 to 180 in steps of 10
    // has 37 angles and gives 1, leaving 36; an empty list or one that starts elsewhere gives 0.
    return angles.size() > 0 && angles(0) == -180 ? 1 : 0;
}

model::Vector without_minus_180(const model::Vector& angles) {
    const Eigen::Index first = first_set_column(angles);
    return angles.tail(angles.size() - first);
}

// "<name> _H 30.txt": the angle in whole degrees, which the spin's names need.
std::string spinorama_name(const std::string& name, char plane, double angle) {
    // Without this check the cast below would cut 2.5 to 2 and give it the same file name as 2.
    if (angle != std::round(angle)) {
        throw model::Error("set-naming", "--set-naming spinorama: the angles must be whole "
                                         "degrees, not " +
                                             platform::exact_number_text(angle) +
                                             " (choose a step such as 5 or 10)");
    }
    return name + " _" + plane + " " + std::to_string(static_cast<long long>(angle)) + ".txt";
}

} // namespace

// The match is exact: capitals or surrounding blanks are refused.
SetNaming set_naming_from_text(std::string_view text) {
    if (text == "frd") {
        return SetNaming::frd;
    }
    if (text == "spinorama") {
        return SetNaming::spinorama;
    }
    throw model::Error("set-naming", "--set-naming: expects frd or spinorama, got " +
                                         platform::quoted_text(text));
}

model::Vector response_set_angles(const Directivity& directivity) {
    return without_minus_180(directivity.angles);
}

std::vector<platform::FileContent> response_set_files(const std::filesystem::path& folder,
                                                      const std::string& name,
                                                      const FieldTexts& texts, const Design& design,
                                                      const Directivity& directivity,
                                                      SetNaming naming) {
    check_design_name(name);
    const model::Vector angles = response_set_angles(directivity);
    const std::vector<std::string> names = frd_file_names(name, angles);
    std::vector<std::string> header = design_header(texts);
    header.push_back("Response set: " + std::to_string(angles.size()) +
                     " angles round the full circle, " + grid_name(directivity.grid) + " grid");
    // is_press_model ignores the film, so it is tested as well; otherwise a membrane on the
    // press's geometry would go unrecorded in the header.
    if (!directivity.radiation.is_press_model() || directivity.radiation.film) {
        header.push_back("Radiation: " + radiation_summary(directivity.radiation));
    }
    const Eigen::Index first = first_set_column(directivity.angles);
    const model::Vector elevations = without_minus_180(directivity.elevations);
    // The vertical orbit gets its own offset, as its first angle need not be that of the
    // horizontal one. With no elevations the loops over them add nothing.
    const Eigen::Index first_up = first_set_column(directivity.elevations);
    std::vector<platform::FileContent> files;
    files.reserve(names.size());
    if (naming == SetNaming::spinorama) {
        // These files hold the column line and the rows only, so the header built above is not
        // used. The parameter from skips the dropped −180° column of the matrix passed in.
        const auto add = [&](char plane, const model::Vector& at, const model::ComplexMatrix& q,
                             Eigen::Index from) {
            for (Eigen::Index i = 0; i < at.size(); ++i) {
                files.push_back({folder / spinorama_name(name, plane, at(i)),
                                 "Freq Spl Phase\n" +
                                     frd_rows(directivity.f, q.col(from + i), design.r, at(i))});
            }
        };
        add('H', angles, directivity.q, first);
        add('V', elevations, directivity.q_vertical, first_up);
        return files;
    }
    // Once −180° is dropped, angle 0 of the list belongs to column 1 of q, hence first + i.
    for (Eigen::Index i = 0; i < angles.size(); ++i) {
        files.push_back(
            {folder / names[static_cast<std::size_t>(i)],
             frd_text(header, directivity.f, directivity.q.col(first + i), design.r, angles(i))});
    }
    // The vertical plane's names: the same rule for the angle, "ver" for "hor".
    std::vector<std::string> vertical = frd_file_names(name, elevations);
    for (Eigen::Index i = 0; i < elevations.size(); ++i) {
        std::string& file = vertical[static_cast<std::size_t>(i)];
        // Swaps the five characters " hor " that follow the name. Going by position rather than
        // searching keeps a design name that itself contains " hor " intact.
        file.replace(name.size(), 5, " ver ");
        files.push_back({folder / file,
                         frd_text(header, directivity.f, directivity.q_vertical.col(first_up + i),
                                  design.r, elevations(i))});
    }
    return files;
}

std::vector<std::filesystem::path> write_response_set(const std::filesystem::path& folder,
                                                      const std::string& name,
                                                      const FieldTexts& texts, const Design& design,
                                                      GridKind kind, double step,
                                                      unsigned threads) {
    return write_response_set(folder, name, texts, design, RadiationSettings{}, kind, step,
                              threads);
}

std::vector<std::filesystem::path>
write_response_set(const std::filesystem::path& folder, const std::string& name,
                   const FieldTexts& texts, const Design& design, const RadiationSettings& settings,
                   GridKind kind, double step, unsigned threads, SetNaming naming) {
    // Checked here as well as in response_set_files, so that a bad name fails before the
    // directivity is computed.
    check_design_name(name);
    const std::vector<platform::FileContent> files =
        response_set_files(folder, name, texts, design,
                           directivity(design, settings, kind, step, threads, false), naming);
    // The contents are complete by now, so an error while building them, such as a fractional
    // angle with spinorama names, leaves no file written.
    platform::write_files(files);
    std::vector<std::filesystem::path> paths;
    paths.reserve(files.size());
    for (const platform::FileContent& file : files) {
        paths.push_back(file.path);
    }
    return paths;
}

} // namespace sim
