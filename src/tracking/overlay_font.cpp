/*
 * Picks a font file for the overlay text, registers it with Qt and builds a QFont of the requested
 * pixel size from the family name Qt reports for that file.
 */
#include "tracking/overlay_font.h"

#include <fontconfig/fontconfig.h>

#include <QFontDatabase>
#include <QHash>
#include <QString>
#include <QStringList>
#include <filesystem>

#include "common/abandon.h"

namespace skelvanto {

namespace {

constexpr const char* kWindowsArial = "C:\\Windows\\Fonts\\arial.ttf";

std::string fontconfig_file_for(const char* family) {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
    if (!pattern)
        return {};
    // Fontconfig expects both substitutions before matching. The match is the closest installed
    // font, so its family may differ from the one asked for.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::string file;
    FcChar8* path = nullptr;
    if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path) {
        // The path belongs to `match`, so it is copied before the pattern is destroyed.
        file = reinterpret_cast<const char*>(path);
    }
    if (match)
        FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return file;
}

}  // namespace

std::string overlay_font_file() {
    std::error_code ec;
    // With the error code overload a failed check returns false instead of throwing, and the
    // search goes on to fontconfig.
    if (std::filesystem::exists(kWindowsArial, ec))
        return kWindowsArial;
    return fontconfig_file_for("Arial");
}

QFont load_overlay_font(int pixel_size) {
    // Each file is registered once per process; later runs reuse its family.
    static QHash<QString, QString> family_of_file;
    const QString file = QString::fromStdString(overlay_font_file());
    if (file.isEmpty())
        throw Abandon("no TrueType file for the overlay font");
    if (!family_of_file.contains(file)) {
        const int id = QFontDatabase::addApplicationFont(file);
        const QStringList families =
            id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        // Thrown before the insert, so a file that failed is not remembered and a later call tries
        // it again.
        if (families.isEmpty())
            throw Abandon("cannot load the overlay font " + file.toStdString());
        family_of_file.insert(file, families.first());
    }
    if (pixel_size < 1)
        throw Abandon("overlay font size below one pixel");
    QFont font(family_of_file.value(file));
    font.setPixelSize(pixel_size);
    // Without hinting, glyph outlines are not snapped to the pixel grid.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

}  // namespace skelvanto
