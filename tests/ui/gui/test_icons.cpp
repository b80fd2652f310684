// The icon set (image files with drawn fallbacks) and the location of the resource files.
#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImage>

#include "support/temp_dir.h"
#include "ui/gui/icon_loader.h"
#include "ui/gui/resources.h"

namespace dolbrix {
namespace {

using testing::TempDir;

// fromStdString reads the bytes as UTF-8, so this expects paths whose narrow form is UTF-8.
QString qpath(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

// A pixmap gives no access to its pixels, so each call converts the whole icon to an image. That
// is fine for a few samples; loops over many pixels should convert once.
QColor pixel(const QPixmap& icon, int x, int y) {
    return icon.toImage().pixelColor(x, y);
}

std::optional<QPixmap> icon_of(const IconLoader& loader, const char* name) {
    return loader.get_icon(QString::fromLatin1(name));
}

TEST(IconLoader, BuildsAllSevenDrawnIconsWithoutAssetsFolder) {
    TempDir dir;
    const IconLoader loader(qpath(dir / "no-such-assets"));
    EXPECT_EQ(loader.icons().keys().size(), 7);
    for (const QString& name : IconLoader::ICON_NAMES) {
        const auto icon = loader.get_icon(name);
        // Fatal, because the optional is dereferenced on the lines that follow.
        ASSERT_TRUE(icon.has_value()) << name.toStdString();
        EXPECT_EQ(icon->size(), QSize(32, 32)) << name.toStdString();
        // The expected picture is sent through a pixmap as well, so both sides have undergone the
        // same format conversion and can be compared as images.
        EXPECT_EQ(icon->toImage(), QPixmap::fromImage(draw_fallback_icon(name)).toImage())
            << name.toStdString();
        EXPECT_EQ(pixel(*icon, 0, 0), QColor(0, 0, 0, 0)) << name.toStdString();
    }
}

TEST(IconLoader, NamesAreTheSevenInBuildOrder) {
    EXPECT_EQ(IconLoader::ICON_NAMES,
              QStringList({"folder", "file", "add", "extract", "delete", "lock", "unlock"}));
}

TEST(IconLoader, UnknownNameGivesNothing) {
    TempDir dir;
    const IconLoader loader(qpath(dir.path()));
    EXPECT_TRUE(icon_of(loader, "folder").has_value());
    EXPECT_FALSE(icon_of(loader, "trash").has_value());
    EXPECT_FALSE(icon_of(loader, "").has_value());
    // Names are matched with regard to case, so "Folder" is not "folder".
    EXPECT_FALSE(icon_of(loader, "Folder").has_value());
}

TEST(IconLoader, ReadableImageFileReplacesTheDrawnIcon) {
    TempDir dir;
    // Both the size and the colour differ from the drawn icon's, which is 32 x 32 and amber. The
    // result therefore shows that the file was used, and that it was not scaled.
    QImage red(16, 16, QImage::Format_RGBA8888);
    red.fill(QColor(200, 10, 10, 255));
    ASSERT_TRUE(red.save(qpath(dir / "folder.png")));

    const IconLoader loader(qpath(dir.path()));
    const auto folder = icon_of(loader, "folder");
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(folder->size(), QSize(16, 16));
    EXPECT_EQ(pixel(*folder, 0, 0), QColor(200, 10, 10, 255));
}

TEST(IconLoader, BrokenOrUnreadableAddImageFallsBackAlone) {
    TempDir dir;
    dir.write("add.png", "this is not a PNG file");
    // A folder under an icon's name exists but cannot be opened as an image.
    std::filesystem::create_directory(dir / "lock.png");
    // A good image beside the two bad ones shows that a failure affects only its own icon: file
    // keeps its 8 x 8 picture while add and lock are drawn.
    QImage blue(8, 8, QImage::Format_RGBA8888);
    blue.fill(QColor(0, 0, 255, 255));
    ASSERT_TRUE(blue.save(qpath(dir / "file.png")));

    const IconLoader loader(qpath(dir.path()));
    // Has to hold before the lines below, which dereference the icons without checking them.
    ASSERT_EQ(loader.icons().size(), 7);
    EXPECT_EQ(pixel(*icon_of(loader, "add"), 16, 16), QColor(76, 175, 80, 255));
    EXPECT_EQ(icon_of(loader, "add")->size(), QSize(32, 32));
    EXPECT_EQ(pixel(*icon_of(loader, "lock"), 16, 13), QColor(96, 125, 139, 255));
    EXPECT_EQ(icon_of(loader, "file")->size(), QSize(8, 8));
    EXPECT_EQ(icon_of(loader, "delete")->toImage(),
              QPixmap::fromImage(draw_fallback_icon("delete")).toImage());
}

struct PixelCase {
    const char* icon;
    // Counted from 0 at the top left, so a 32 x 32 icon has 0 to 31 both ways.
    int x, y;
    QColor colour;
};

// Readable case names in test listings.
void PrintTo(const PixelCase& c, std::ostream* os) {
    *os << c.icon << " (" << c.x << ", " << c.y << ")";
}

class DrawnIconPixels : public ::testing::TestWithParam<PixelCase> {};

TEST_P(DrawnIconPixels, HasTheExactColour) {
    const PixelCase& c = GetParam();
    const QImage image = draw_fallback_icon(c.icon);
    // Checked first, since pixelColor needs a position inside the image.
    ASSERT_EQ(image.size(), QSize(32, 32));
    EXPECT_EQ(image.pixelColor(c.x, c.y), c.colour)
        << c.icon << " at (" << c.x << ", " << c.y << ")";
}

// QColor compares alpha too, so this transparent black does not equal an opaque black pixel.
const QColor CLEAR(0, 0, 0, 0);
const QColor WHITE(255, 255, 255, 255);
const QColor AMBER(255, 193, 7, 255);
const QColor BLUE(33, 150, 243, 255);
const QColor GREEN(76, 175, 80, 255);
const QColor PURPLE(156, 39, 176, 255);
const QColor RED(244, 67, 54, 255);
const QColor SLATE(96, 125, 139, 255);

// Both ends of a shape belong to it. The folder has its corner at (28, 24), while (29, 24) and
// (28, 25) are already clear. The lock's bow is coloured at rows 8 and 9 and clear at 10, which
// makes its outline 2 pixels thick. The open lock's bow starts at column 14 instead of 10, so (10,
// 8) is clear there. The last case shows that an unknown name still gives a 32 x 32 image, with a
// transparent centre.
INSTANTIATE_TEST_SUITE_P(
    Shapes, DrawnIconPixels,
    ::testing::Values(
        // Inclusive rectangle ends, and the pixel just outside.
        PixelCase{"folder", 4, 12, AMBER}, PixelCase{"folder", 28, 24, AMBER},
        PixelCase{"folder", 29, 24, CLEAR}, PixelCase{"folder", 28, 25, CLEAR},
        PixelCase{"folder", 16, 8, AMBER}, PixelCase{"folder", 17, 8, CLEAR},
        PixelCase{"folder", 4, 7, CLEAR}, PixelCase{"file", 20, 4, WHITE},
        PixelCase{"file", 26, 10, WHITE}, PixelCase{"file", 19, 4, BLUE},
        PixelCase{"file", 26, 11, BLUE}, PixelCase{"file", 6, 28, BLUE},
        PixelCase{"file", 5, 28, CLEAR}, PixelCase{"add", 16, 16, GREEN},
        PixelCase{"add", 4, 14, GREEN}, PixelCase{"add", 28, 18, GREEN},
        PixelCase{"add", 14, 4, GREEN}, PixelCase{"add", 18, 28, GREEN},
        PixelCase{"add", 13, 13, CLEAR}, PixelCase{"add", 19, 19, CLEAR},
        PixelCase{"add", 3, 16, CLEAR}, PixelCase{"delete", 16, 16, WHITE},
        PixelCase{"delete", 5, 5, RED}, PixelCase{"delete", 4, 4, RED},
        PixelCase{"delete", 28, 28, RED}, PixelCase{"delete", 29, 28, CLEAR},
        PixelCase{"delete", 10, 14, WHITE}, PixelCase{"delete", 9, 14, RED},
        PixelCase{"delete", 14, 10, WHITE}, PixelCase{"delete", 13, 10, RED},
        // The lock's bow: transparent inside, a 2-pixel outline, the body's top row whole.
        PixelCase{"lock", 16, 11, CLEAR}, PixelCase{"lock", 16, 13, SLATE},
        PixelCase{"lock", 16, 12, CLEAR}, PixelCase{"lock", 16, 8, SLATE},
        PixelCase{"lock", 16, 9, SLATE}, PixelCase{"lock", 16, 10, CLEAR},
        PixelCase{"lock", 10, 11, SLATE}, PixelCase{"lock", 11, 11, SLATE},
        PixelCase{"lock", 12, 11, CLEAR}, PixelCase{"lock", 22, 11, SLATE},
        PixelCase{"lock", 9, 11, CLEAR}, PixelCase{"lock", 8, 14, SLATE},
        PixelCase{"lock", 24, 24, SLATE}, PixelCase{"lock", 25, 24, CLEAR},
        PixelCase{"unlock", 18, 11, CLEAR}, PixelCase{"unlock", 14, 11, GREEN},
        PixelCase{"unlock", 13, 11, CLEAR}, PixelCase{"unlock", 10, 8, CLEAR},
        PixelCase{"unlock", 22, 8, GREEN}, PixelCase{"unlock", 16, 20, GREEN},
        // The arrow's inside; its edges are the polygon filler's.
        PixelCase{"extract", 16, 12, PURPLE}, PixelCase{"extract", 16, 20, PURPLE},
        PixelCase{"extract", 14, 24, PURPLE}, PixelCase{"extract", 16, 4, CLEAR},
        PixelCase{"extract", 11, 22, CLEAR}, PixelCase{"extract", 16, 28, CLEAR},
        PixelCase{"unknown", 16, 16, CLEAR}));

TEST(DrawnIcons, BodyTopRowOfLockKeepsItsColourAcrossTheWholeWidth) {
    for (const char* name : {"lock", "unlock"}) {
        const QImage image = draw_fallback_icon(name);
        // The body colour is taken from the image itself, well inside the body, so one loop serves
        // both locks although their colours differ.
        const QColor body = image.pixelColor(16, 20);
        // Columns 8 to 24 inclusive are the body's 17 pixels, and row 14 is its top row, right
        // below the bow.
        for (int x = 8; x <= 24; ++x) {
            EXPECT_EQ(image.pixelColor(x, 14), body) << name << " column " << x;
        }
    }
}

TEST(DrawnIcons, OnlyTheNamedColoursAppear) {
    // No blending and no anti-aliasing: every pixel is transparent or a shape colour.
    const QList<QColor> allowed = {CLEAR, WHITE, AMBER, BLUE, GREEN, PURPLE, RED, SLATE};
    for (const QString& name : IconLoader::ICON_NAMES) {
        const QImage image = draw_fallback_icon(name);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // Fatal, so that a wrong icon stops at its first bad pixel instead of reporting up
                // to 32 x 32 = 1024 of them.
                ASSERT_TRUE(allowed.contains(image.pixelColor(x, y)))
                    << name.toStdString() << " at (" << x << ", " << y << ")";
            }
        }
    }
}

TEST(ResourcePath, JoinsPartsUnderTheResourceDirectoryWithoutChecking) {
    const QString base = resource_path();
    EXPECT_TRUE(QFileInfo(base).isAbsolute());
    EXPECT_EQ(resource_path({"assets"}), base + "/assets");
    EXPECT_EQ(resource_path({"assets", "dolbrix.png"}), base + "/assets/dolbrix.png");
    // None of these folders needs to exist: the parts are joined with slashes and returned as they
    // are, so a caller has to check for the file itself.
    EXPECT_EQ(resource_path({"no", "such", "thing"}), base + "/no/such/thing");
}

TEST(ResourcePath, FromABuildTreeIsTheSourceRootWithItsResources) {
    // canonicalFilePath resolves symbolic links and gives an empty string for a path that does not
    // exist, so the source tree must be present when this test runs.
    const QString root = QFileInfo(DOLBRIX_SOURCE_ROOT_FOR_TESTS).canonicalFilePath();
    EXPECT_EQ(resource_path(), root);
    EXPECT_TRUE(QFileInfo(resource_path({"assets", "dolbrix.png"})).isFile());
    EXPECT_TRUE(QFileInfo(resource_path({"ANVÄNDARMANUAL.md"})).isFile());
}

TEST(ResourcePath, InstalledProgramUsesShareFolderBesideBin) {
    TempDir dir;
    std::filesystem::create_directories(dir / "prefix/bin");
    std::filesystem::create_directories(dir / "prefix/share/dolbrix/assets");
    std::filesystem::create_directories(dir / "src");
    const QString source = qpath(dir / "src");
    // Has to come after the folders are created, since the canonical path of a missing folder is
    // empty. It also resolves any link in the path of the temporary directory.
    const QString installed = QFileInfo(qpath(dir / "prefix/share/dolbrix")).canonicalFilePath();

    // The source folder exists as well, so this shows that the share folder beside bin is
    // preferred to it.
    EXPECT_EQ(locate_resource_dir(qpath(dir / "prefix/bin"), source), installed);
    // A build folder has no share/dolbrix beside it, and no executable folder may be known.
    EXPECT_EQ(locate_resource_dir(qpath(dir / "src"), source),
              QFileInfo(source).canonicalFilePath());
    EXPECT_EQ(locate_resource_dir(QString(), source), QFileInfo(source).canonicalFilePath());
}

TEST(ResourcePath, SourceRootThatIsGoneStillGivesAnAbsolutePath) {
    // A missing folder has no canonical path, so the given path itself is expected back, with its
    // trailing slash removed.
    EXPECT_EQ(locate_resource_dir(QString(), "/nonexistent/dolbrix/src/"),
              "/nonexistent/dolbrix/src");
}

}  // namespace
}  // namespace dolbrix
