#pragma once
// The picture on the clipboard. This webview hands a page no picture from
// the clipboard (its paste event carries no types, files or items), so the
// note window's page asks the shell for it and takes it the way it takes a
// picture file. GTK stays in the .cpp.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane_lib::shell {

struct ClipboardPicture {
  std::string type;                  // the MIME type it was asked for as
  std::uint64_t size = 0;            // in bytes
  std::optional<std::string> bytes;  // none when larger than the page takes
};

// Which of the offered targets to ask for: the first of the wanted types
// that is offered, else the first picture type offered (the page then says
// it takes no such picture); none without a picture.
std::optional<std::string> picture_target(const std::vector<std::string>& offered,
                                          const std::vector<std::string>& wanted);

// Asks the clipboard for its picture and gives it to done, or none when it
// holds none or can't be read. Main thread; done runs there, later.
void read_clipboard_picture(std::vector<std::string> wanted, std::uint64_t max_bytes,
                            std::function<void(std::optional<ClipboardPicture>)> done);

// The page's answer: {"type", "size", "data": Base64 or null}, or null.
std::string clipboard_picture_json(const std::optional<ClipboardPicture>& picture);

}  // namespace quorvane_lib::shell
