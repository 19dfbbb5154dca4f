/*
 * Writes the sample files of one device's folder and of the photo library. writeSamples and
 * writeLibrary chain their helpers with &&, so the first failure skips the rest, leaves what was
 * already written and becomes one error text. Texts, GIFs and the PDF are built in memory and go
 * through put, while JPEG, MP3 and MP4 files come from the ffmpeg command. Those are remembered
 * for the life of the process, so a later call with the same options copies the earlier file,
 * which must still be there.
 */
#include "DemoSamples.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

// One file in two spellings, percent-encoded and plain. writeSamples spells the plain path out
// again, so a change of name has to be made in all three places.
const char kSampleNotesPath[] = "/Disk1/Documents/Notes/to%20do.txt";
const char kSampleNotesDevicePath[] = "/Disk1/Documents/Notes/to do.txt";
const char kSampleNotesText[] = "Water the plants.\nCall the plumber about the café's boiler.\n";

namespace {

// A 2x2 GIF: four coloured pixels any browser shows.
const unsigned char kPicture[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x02, 0x00, 0x02, 0x00, 0x80, 0x00, 0x00, 0x20, 0x60, 0xA0,
    0xF0, 0xC0, 0x30, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x02, 0x03, 0x44,
    0x02, 0x05, 0x00, 0x3B};

// Replaces an existing file. The folder error needs no check of its own: without the folder the
// open fails, and the stream then tests false.
bool put(const std::string& path, const std::string& bytes) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// The thumbnail is the same picture at the same path below /.thumbnails, for example
// /.thumbnails/Disk1/Pictures/Beach day.gif.
bool putPicture(const std::string& folder, const std::string& devicePath) {
  const std::string bytes(reinterpret_cast<const char*>(kPicture), sizeof kPicture);
  return put(folder + devicePath, bytes) && put(folder + "/.thumbnails" + devicePath, bytes);
}

// A one-page PDF of `size` bytes (a comment pads it) with a line of text:
// three 64000-byte parts for the app's ranged download.
std::string pdf(std::size_t size) {
  const std::string text = "BT /F1 24 Tf 72 720 Td (Garden plans, spring) Tj ET";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  // Rebuilds the whole document each time, because the padding stands before the objects and so
  // shifts every offset in the xref table.
  const auto build = [&](std::size_t padding) {
    out = "%PDF-1.4\n%" + std::string(padding, 'x') + "\n";
    offsets.clear();
    for (std::size_t i = 0; i < objects.size(); ++i) {
      offsets.push_back(out.size());
      out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    char line[32];
    for (std::size_t offset : offsets) {
      // An xref entry must be exactly 20 bytes, so the space before the newline has to stay.
      snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
      out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
  };
  // The padding moves the end's offset, whose digits may grow: correct it
  // until the size holds.
  std::size_t padding = 0;
  build(padding);
  // For 150000 bytes, the first correction adds the missing length, but the xref offset grows from
  // three digits to six and the file comes out 3 bytes too long. The second takes 3 off the
  // padding and the size holds.
  for (int i = 0; i < 4 && out.size() != size; ++i) {
    const long shortBy = static_cast<long>(size) - static_cast<long>(out.size());
    // Padding is unsigned and cannot go below zero: a size smaller than the bare document ends
    // here, and the document is returned longer than asked.
    if (shortBy < 0 && static_cast<std::size_t>(-shortBy) > padding) break;
    padding = static_cast<std::size_t>(static_cast<long>(padding) + shortBy);
    build(padding);
  }
  return out;
}

// A folder of 150 letters: the folder screen's index.
bool putLetters(const std::string& folder) {
  bool ok = true;
  for (int i = 1; ok && i <= 150; ++i) {
    char name[64];
    // Letter 1 is "Hb letter 001.txt". As 7 and 26 share no factor, the first letter runs through
    // the whole alphabet every 26 files, so 150 files give each initial five or six entries.
    snprintf(name, sizeof name, "/Disk1/Documents/Letters/%c%c letter %03d.txt", 'A' + (i * 7) % 26, 'a' + i % 26, i);
    ok = put(folder + name, "Letter " + std::to_string(i) + ".\n");
  }
  return ok;
}

// ftruncate extends the empty file without writing data: it reads as zeros and, where the file
// system supports holes, takes up almost no disk space.
bool putSparse(const std::string& path, off_t size) {
  if (!put(path, "")) return false;
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  const bool ok = fd >= 0 && ftruncate(fd, size) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

// A media file made by the ffmpeg command from a generated source (a test
// picture, a tone): nothing binary is kept with the demo. Each file is made
// once; the next device gets a copy of the first one's.
bool putMade(const std::string& path, const std::string& inputAndOptions) {
  static std::map<std::string, std::string> made;  // options -> a file made with them
  // Creates the parent folders, which neither ffmpeg nor copy_file would do. It leaves an empty
  // file behind, hence overwrite_existing below and -y in the command.
  if (!put(path, "")) return false;
  const auto earlier = made.find(inputAndOptions);
  if (earlier != made.end()) {
    std::error_code error;
    std::filesystem::copy_file(earlier->second, path, std::filesystem::copy_options::overwrite_existing, error);
    return !error;
  }
  // The quotes keep a name with spaces, such as Morning song.mp3, in one argument, and -nostdin
  // stops ffmpeg from reading the demo's terminal.
  const std::string command = "ffmpeg -nostdin -loglevel error -y " + inputAndOptions + " '" + path + "'";
  if (std::system(command.c_str()) != 0) return false;
  made[inputAndOptions] = path;
  return true;
}

// A picture folder for the paged viewer, an MP3 and an H.264/AAC MP4 for
// the player.
bool putMedia(const std::string& folder) {
  bool ok = true;
  for (int i = 1; ok && i <= 6; ++i) {
    // From 400x300 for the first picture to 800x600 for the sixth. The differing size also makes
    // the options differ, without which putMade would copy the first picture five times.
    const std::string size = std::to_string(320 + 80 * i) + "x" + std::to_string(240 + 60 * i);
    ok = putMade(folder + "/Disk1/Pictures/Holiday/Holiday " + std::to_string(i) + ".jpg",
                 "-f lavfi -i testsrc2=s=" + size + " -frames:v 1 -q:v 4");
  }
  return ok &&
         putMade(folder + "/Disk1/Music/Morning song.mp3",
                 "-f lavfi -i sine=frequency=440:duration=20 -c:a libmp3lame -b:a 96k") &&
         putMade(folder + "/Disk1/Videos/Garden tour.mp4",
                 "-f lavfi -i testsrc2=s=320x240:r=25:d=20 -f lavfi -i sine=frequency=330:duration=20 "
                 "-c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 96k -shortest -movflags +faststart");
}

}  // namespace

bool writeSamples(const std::string& folder, int deviceId, std::string* error) {
  bool ok = putPicture(folder, "/Disk1/Pictures/Beach day.gif") &&
            putPicture(folder, "/Disk1/Pictures/Café terrace.gif") &&
            putPicture(folder, "/Disk1/Pictures/2019/Été à la mer.gif") &&
            put(folder + "/Disk1/Documents/Notes/to do.txt", kSampleNotesText) &&
            put(folder + "/Disk1/Documents/Résumé draft.txt", "Draft.\n") &&
            put(folder + "/Disk2/Music/Chanson d'été.txt", "La la la.\n") &&
            put(folder + "/Disk1/Uploads/.keep", "") &&
            put(folder + "/Disk1/Documents/Garden plans.pdf", pdf(150000)) &&
            put(folder + "/Disk1/Documents/Shopping list.txt", "Bread\nApples\nCoffee\n") && putLetters(folder) &&
            putMedia(folder);
  // Only device 10 gets the large film, 200 << 20 = 209715200 bytes.
  if (ok && deviceId == 10) ok = putSparse(folder + "/Disk1/Videos/Holiday film.bin", off_t(200) << 20);
  if (!ok) *error = "cannot write the sample files below " + folder;
  return ok;
}

bool writeLibrary(const std::string& folder, std::string* error) {
  const bool ok = putMade(folder + "/Harbour.jpg", "-f lavfi -i testsrc2=s=800x600 -frames:v 1 -q:v 3") &&
                  putMade(folder + "/Balcony flowers.jpg", "-f lavfi -i smptebars=s=640x480 -frames:v 1 -q:v 3") &&
                  putMade(folder + "/Birthday.mp4",
                          "-f lavfi -i testsrc2=s=320x240:r=25:d=5 -c:v libx264 -pix_fmt yuv420p -movflags +faststart");
  if (!ok) *error = "cannot make the photo library in " + folder;
  return ok;
}
