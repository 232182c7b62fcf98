/*
 * Moves designs between the window's fields and files, and exports the listener response as FRD
 * files. The export has two steps: the check reads the fields, runs the model and bundles
 * everything, and the writing works from that bundle alone. Opening a design loads the whole file
 * before it sets the first field.
 */
#include "sim/window_files.hpp"

#include "model/error.hpp"
#include "platform/gui.hpp"
#include "platform/numtext.hpp"
#include "sim/design_file.hpp"
#include "sim/export.hpp"
#include "sim/press.hpp"

namespace sim {

ListenerExport check_listener_export(const platform::Value& handles) {
    FieldTexts texts = read_field_texts(handles);
    Design design = design_from_texts(texts);
    // Tested before the run, so that a design without angles is refused without computing
    // anything. The error carries the angle field's tag.
    if (design.phi.size() == 0) {
        const FieldInfo& angle = field_info(Field::angle);
        throw model::Error(std::string(angle.tag),
                           std::string(angle.label) +
                               ": no angle given, so there is no listener response to export");
    }
    SimulationResult result = simulate(design);
    for (Eigen::Index i = 0; i < result.q.cols(); ++i) {
        if (!result.q.col(i).allFinite()) {
            throw model::Error("export", "the response at " +
                                             platform::general_number_text(design.phi(i)) +
                                             "° is not finite, so it cannot be written (is the "
                                             "listener on a strip?)");
        }
    }
    // The bundle owns its texts, design and result, so later edits in the window cannot change
    // what is written.
    return {std::move(texts), std::move(design), std::move(result)};
}

std::vector<std::filesystem::path> write_listener_export(const ListenerExport& checked,
                                                         const std::filesystem::path& folder,
                                                         const std::string& name) {
    return write_frd_files(folder, name, checked.texts, checked.design, checked.result);
}

std::string frd_export_summary(const std::vector<std::filesystem::path>& paths,
                               const std::string& folder) {
    if (paths.empty()) {
        return "Wrote no FRD file to " + folder;
    }
    if (paths.size() == 1) {
        return "Wrote " + paths.front().filename().string() + " to " + folder;
    }
    // Two files are both named; from three on only the first and last are, as in "Wrote 5 FRD
    // files to out: a.frd … e.frd".
    return "Wrote " + std::to_string(paths.size()) + " FRD files to " + folder + ": " +
           paths.front().filename().string() + (paths.size() == 2 ? ", " : " … ") +
           paths.back().filename().string();
}

void save_window_design(const platform::Value& handles, const std::string& path) {
    save_design(path, read_field_texts(handles));
}

void open_window_design(const platform::Value& handles, const std::string& path) {
    const FieldTexts texts = load_design(path); // every check before the first change
    // Tags and texts are paired by index, so both arrays must keep the same field order. The
    // segmentation lies outside them and is set through "value" instead of "string".
    for (std::size_t i = 0; i < field_count; ++i) {
        platform::set(handles.field(std::string(field_infos()[i].tag)), "string",
                      platform::Value(texts.text[i]));
    }
    platform::set(handles.field(std::string(segmentation_tag)), "value",
                  platform::Value(texts.segmentation));
}

} // namespace sim
