#include "sim/window_files.hpp"

#include "platform/gui.hpp"
#include "sim/design_file.hpp"
#include "sim/drive_store.hpp"
#include "sim/export.hpp"
#include "sim/press.hpp"

namespace sim {

std::vector<std::filesystem::path> export_listener_frd(const platform::Value& handles,
                                                       const std::filesystem::path& folder,
                                                       const std::string& name) {
    const FieldTexts texts = read_field_texts(handles);
    const Design design = design_from_texts(texts);
    return write_frd_files(folder, name, texts, design, simulate(design));
}

void save_window_design(const platform::Value& handles, const std::string& path) {
    save_design(path, read_field_texts(handles),
                window_drive_texts(handles.field("output").object("output")));
}

void open_window_design(const platform::Value& handles, const std::string& path) {
    const DesignFile file = load_design_file(path); // every check before the first change
    const FieldTexts& texts = file.texts;
    for (std::size_t i = 0; i < field_count; ++i) {
        platform::set(handles.field(std::string(field_infos()[i].tag)), "string",
                      platform::Value(texts.text[i]));
    }
    platform::set(handles.field(std::string(segmentation_tag)), "value",
                  platform::Value(texts.segmentation));
    set_window_drive_texts(handles.field("output").object("output"), file.drive);
}

} // namespace sim
