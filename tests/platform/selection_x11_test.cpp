// The selection readers under a private Xvfb, with xclip as the owner: large content that
// comes in pieces, content over the limit, and an X server that goes away.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>
// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "src/platform/clipboard/x11_clipboard.hpp"
#include "src/platform/selection/x11_primary_selection.hpp"
#include "src/platform/x11/selection_reader.hpp"
#include "tests/platform/xvfb.hpp"
#include "tests/support/temp_dir.hpp"

namespace ulvane::platform {
namespace {

constexpr auto kWait = std::chrono::seconds(20);

// Pass a count taken before the selection changes hands. One read afterwards may already include
// that change, and the wait would then be for another that does not come.
bool wait_for_change(X11Clipboard& clipboard, std::int64_t seen) {
  return testing::wait_until([&] { return clipboard.change_count() != seen; });
}

// Builds "0 1 2 3 ..." and cuts it to exactly size bytes; size 5 gives "0 1 2". The running
// numbers make a lost, repeated or swapped piece show up in a comparison, which a single repeated
// character would hide.
std::string text_of_size(std::size_t size) {
  std::string text;
  text.reserve(size);
  for (std::size_t i = 0; text.size() < size; ++i) text += std::to_string(i) + ' ';
  text.resize(size);
  return text;
}

TEST(SelectionX11, LargeTextArrivesWholeFromBothSelections) {
  testing::TempDir dir;
  // Larger than one request can carry: xclip hands it over in pieces.
  const std::string big = text_of_size(3 << 20);
  testing::write_file(dir / "big.txt", big);
  auto xvfb = std::make_unique<testing::Xvfb>();
  ULV_REQUIRE_XVFB(*xvfb);
  // Declared after xvfb, so it is destroyed before the server it was given.
  testing::SelectionOwners owners(xvfb);

  // The limit of 64 MiB leaves ample room for the 3 MiB text, so this read has to return content
  // and not a size error.
  auto clipboard = X11Clipboard::open(xvfb->display(), 64 << 20);
  ASSERT_TRUE(clipboard) << clipboard.error();
  auto primary = X11PrimarySelection::open(xvfb->display());
  ASSERT_TRUE(primary) << primary.error();
  // Taken before xclip owns PRIMARY, so the selection made below counts as newer than this moment.
  auto since = std::chrono::steady_clock::now();

  owners.own("clipboard", dir / "big.txt");
  ASSERT_TRUE(wait_for_change(**clipboard, 0));
  auto text = (*clipboard)->read_text();
  ASSERT_TRUE(text) << text.error();
  // Compared inside EXPECT_TRUE so that a failure prints the byte count and not two texts of 3
  // MiB.
  EXPECT_TRUE(*text == big) << "got " << text->size() << " bytes";

  owners.own("primary", dir / "big.txt");
  text = (*primary)->read_text_since(since, kWait, kWait);
  ASSERT_TRUE(text) << text.error();
  EXPECT_TRUE(*text == big) << "got " << text->size() << " bytes";
}

TEST(SelectionX11, PrimaryIsReadAsItIsHoweverLongAgoItWasSelected) {
  testing::TempDir dir;
  testing::write_file(dir / "old.txt", "selected before anyone watched");
  auto xvfb = std::make_unique<testing::Xvfb>();
  ULV_REQUIRE_XVFB(*xvfb);
  testing::SelectionOwners owners(xvfb);
  {
    auto primary = X11PrimarySelection::open(xvfb->display());
    ASSERT_TRUE(primary) << primary.error();
    // Nothing selected yet.
    EXPECT_FALSE((*primary)->read_text(std::chrono::seconds(2)));
  }
  owners.own("primary", dir / "old.txt");
  // A separate xclip process confirms that the selection is in place before the next reader opens.
  // Without this wait the reader could still catch the ownership change, and the test would no
  // longer cover an old selection.
  ASSERT_TRUE(testing::wait_until(
      [&] { return xvfb->run("xclip", {"-o", "-selection", "primary"}).out ==
                   "selected before anyone watched"; }));
  // A reader that never saw the selection change still reads it.
  auto primary = X11PrimarySelection::open(xvfb->display());
  ASSERT_TRUE(primary) << primary.error();
  auto text = (*primary)->read_text(kWait);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "selected before anyone watched");
}

TEST(SelectionX11, ImagesOverTheLimitAreMeasuredNotKept) {
  testing::TempDir dir;
  auto xvfb = std::make_unique<testing::Xvfb>();
  ULV_REQUIRE_XVFB(*xvfb);
  testing::SelectionOwners owners(xvfb);
  auto clipboard = X11Clipboard::open(xvfb->display(), 4096);
  ASSERT_TRUE(clipboard) << clipboard.error();
  // In one piece and in many.
  for (std::size_t size : {std::size_t{10000}, std::size_t{3} << 20}) {
    // The PNG signature is 8 bytes long, so size - 8 filler bytes bring the file to exactly size,
    // the number expected from the oversized result below.
    std::string png = "\x89PNG\r\n\x1A\n" + std::string(size - 8, 'p');
    auto file = dir / ("image" + std::to_string(size) + ".png");
    testing::write_file(file, png);
    // Read afresh on each pass, since the previous image has already moved the count.
    auto seen = (*clipboard)->change_count();
    owners.own("clipboard", file, "image/png");
    ASSERT_TRUE(wait_for_change(**clipboard, seen));
    auto image = (*clipboard)->read_image();
    ASSERT_TRUE(image) << image.error();
    auto* oversized = std::get_if<OversizedImage>(&*image);
    ASSERT_NE(oversized, nullptr) << size;
    // The full length is reported although it exceeds the 4096 limit, in the second pass 3145728
    // bytes.
    EXPECT_EQ(oversized->size, size);
  }
  // Within the limit it is read, and text is no image.
  testing::write_file(dir / "small.png", "\x89PNG\r\n\x1A\nsmall");
  auto seen = (*clipboard)->change_count();
  owners.own("clipboard", dir / "small.png", "image/png");
  ASSERT_TRUE(wait_for_change(**clipboard, seen));
  auto image = (*clipboard)->read_image();
  ASSERT_TRUE(image) << image.error();
  // Must hold before the std::get calls below, which throw on the other alternative.
  ASSERT_TRUE(std::holds_alternative<EncodedImage>(*image));
  EXPECT_EQ(std::get<EncodedImage>(*image).mime_type, "image/png");
  // 8 signature bytes plus the 5 of "small".
  EXPECT_EQ(std::get<EncodedImage>(*image).bytes.size(), 13u);
  testing::write_file(dir / "words.txt", "just words");
  seen = (*clipboard)->change_count();
  owners.own("clipboard", dir / "words.txt");
  ASSERT_TRUE(wait_for_change(**clipboard, seen));
  // Having no image to offer is not_found, distinct from the io error of a lost connection, and it
  // leaves the clipboard usable: the text is read right after.
  EXPECT_EQ((*clipboard)->read_image().error_kind(), base::ErrorKind::not_found);
  EXPECT_EQ((*clipboard)->read_text().value_or(""), "just words");
}

TEST(SelectionX11, XServerGoingAwayIsAnErrorNotAnEnd) {
  // No other test's server may take the display once this one has gone.
  auto xvfb = testing::Xvfb::on_a_number_of_its_own();
  ULV_REQUIRE_XVFB(*xvfb);
  auto clipboard = X11Clipboard::open(xvfb->display(), 4096);
  ASSERT_TRUE(clipboard) << clipboard.error();
  auto primary = X11PrimarySelection::open(xvfb->display());
  ASSERT_TRUE(primary) << primary.error();
  // Stops the server while both readers are still connected to it.
  xvfb.reset();
  // The readers' threads see the end of the connection on their own.
  EXPECT_TRUE(testing::wait_until([&] { return (*primary)->lost(); }));
  auto text = (*primary)->read_text_since(std::chrono::steady_clock::now(), kWait, kWait);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "the connection to the X server was lost");
  // The clipboard counts the loss as a change, then finds no server to read from.
  ASSERT_TRUE(wait_for_change(**clipboard, 0));
  auto image = (*clipboard)->read_image();
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error_kind(), base::ErrorKind::io);
  // Reaches through the result to the pointer it holds, so each reader is destroyed here, with its
  // connection already dead.
  primary->reset();
  clipboard->reset();
}

// Owns CLIPBOARD and keeps the first request for text waiting; when a second one comes, it
// refuses the first, then answers the second.
class LateOwner {
 public:
  // Sets up everything on the calling thread and starts the serving thread last; from then until
  // the join that thread alone uses display_. If the display or the pipe cannot be opened, no
  // thread starts and ready() stays false.
  explicit LateOwner(const std::string& display) {
    display_ = XOpenDisplay(display.c_str());
    if (!display_ || ::pipe2(stop_, O_CLOEXEC) != 0) return;
    Window window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display_, XInternAtom(display_, "CLIPBOARD", False), window, CurrentTime);
    // Waits until the server has handled the ownership request, so a read begun after construction
    // finds this owner.
    XSync(display_, False);
    thread_ = std::thread([this] { serve(); });
  }
  // The byte in the pipe wakes a serve() blocked in poll; if serve() has already returned, it just
  // stays unread. The join has to come before XCloseDisplay, because the thread uses the
  // connection until it ends.
  ~LateOwner() {
    if (thread_.joinable()) {
      (void)!::write(stop_[1], "x", 1);
      thread_.join();
    }
    if (display_) XCloseDisplay(display_);
    for (int fd : stop_) {
      if (fd >= 0) ::close(fd);
    }
  }
  bool ready() const { return thread_.joinable(); }

 private:
  // Answers one request: the text goes into the requestor's property first, then SelectionNotify
  // tells it to look there. In the reverse order the requestor could read the property before it
  // is filled.
  void answer(const XSelectionRequestEvent& request, bool with_text) {
    const std::string text = "the answer to the second request";
    if (with_text) {
      XChangeProperty(display_, request.requestor, request.property,
                      XInternAtom(display_, "UTF8_STRING", False), 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
    }
    XEvent notify{};
    notify.xselection.type = SelectionNotify;
    notify.xselection.requestor = request.requestor;
    notify.xselection.selection = request.selection;
    notify.xselection.target = request.target;
    // A property of None is how a selection owner refuses a request.
    notify.xselection.property = with_text ? request.property : None;
    notify.xselection.time = request.time;
    XSendEvent(display_, request.requestor, False, 0, &notify);
    // Xlib buffers its requests, and serve() returns after the second answer, so without the flush
    // the notification could sit unsent while the reader waits.
    XFlush(display_);
  }
  // Holds the first request without replying. The second one triggers both replies, the refusal
  // first, so the reader meets a stale answer while it waits for the current one.
  void serve() {
    std::optional<XSelectionRequestEvent> held;
    for (;;) {
      // Events Xlib has already queued no longer make the socket readable, so the queue is emptied
      // before poll; otherwise a request could lie there unnoticed.
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != SelectionRequest) continue;
        if (!held) {
          held = event.xselectionrequest;
          continue;
        }
        answer(*held, false);
        answer(event.xselectionrequest, true);
        return;
      }
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN)) return;
    }
  }

  Display* display_ = nullptr;
  // -1 marks an end that was not opened, which the destructor then skips.
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

// The first read gives up after 200 ms while its request is still held. The second read releases
// the refusal of the first, then its own text. A reader that accepted any notification would take
// that refusal as its result and fail.
TEST(SelectionX11, ALateAnswerToAnEarlierRequestIsNotTakenForTheNextOne) {
  auto xvfb = std::make_unique<testing::Xvfb>();
  ULV_REQUIRE_XVFB(*xvfb);
  auto reader = x11::SelectionReader::open(xvfb->display(), "CLIPBOARD");
  ASSERT_TRUE(reader) << reader.error();
  LateOwner owner(xvfb->display());
  ASSERT_TRUE(owner.ready());
  // The owner keeps this one waiting past its timeout, which is what the test is about.
  auto first = (*reader)->read("UTF8_STRING", 4096, std::chrono::milliseconds(200));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "the selection owner did not answer in time");
  auto second = (*reader)->read("UTF8_STRING", 4096, kWait);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(std::string(second->bytes.begin(), second->bytes.end()),
            "the answer to the second request");
}

}  // namespace
}  // namespace ulvane::platform
