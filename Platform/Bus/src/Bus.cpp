/*
 * Wraps sd-bus in values and exceptions: negative return codes become `Error`, message references
 * are counted by small owners, and C callbacks find their C++ state through the userdata pointer.
 * A `Connection` drives it all from `process`, which lets sd-bus dispatch incoming messages and
 * then runs the posted work. An incoming method call reaches `Registration::State::method`,
 * becomes a `Call`, and its answer travels back through the `Posted` queue, so it is sent on the
 * connection's thread whichever thread gave it. That queue and its eventfd are what other threads
 * share with a connection, under the queue's mutex.
 */
#include "Bus/Bus.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>

namespace bus {

namespace {

// An sd-bus error, freed on the way out.
struct ErrorHolder {
  sd_bus_error error{nullptr, nullptr, 0};
  ~ErrorHolder() { sd_bus_error_free(&error); }
  // Prefers the error sd-bus filled in, which carries the name the other side sent, and falls back
  // to one made from the errno in `rc`. Callers that compare `name()` with constants such as
  // `kNameHasNoOwner` depend on this order.
  Error take(int rc, std::string_view what) const {
    if (sd_bus_error_is_set(&error)) {
      return Error(error.name, error.message != nullptr ? error.message : std::string(what));
    }
    return failure(rc, what);
  }
  static Error failure(int rc, std::string_view what) {
    // Either sign is accepted, so both a negative sd-bus result and a plain errno work: -13 and 13
    // both give 13.
    const int number = rc < 0 ? -rc : rc;
    sd_bus_error e{nullptr, nullptr, 0};
    sd_bus_error_set_errno(&e, number);
    // The name is copied out before `sd_bus_error_free`, because the error may own the text it
    // points to.
    std::string name = e.name != nullptr ? e.name : std::string(kFailed);
    sd_bus_error_free(&e);
    return Error(std::move(name), std::string(what) + ": " + std::strerror(number));
  }
};

[[noreturn]] void fail(int rc, std::string_view what) {
  throw ErrorHolder::failure(rc, what);
}

// Hands a non-negative `rc` back, since for several sd-bus calls 0 and a positive value mean
// different things (nothing there, or something read).
int check(int rc, std::string_view what) {
  if (rc < 0) fail(rc, what);
  return rc;
}

// Owns one reference to a message and releases it on each way out, exceptions included. A copy
// would release the same reference twice, so it is passed on only by exchanging `m` for null, as
// `newCall` does.
struct MessageRef {
  sd_bus_message* m = nullptr;
  ~MessageRef() { sd_bus_message_unref(m); }
};

// D-Bus strings are UTF-8 without NUL; sd-bus refuses anything else, so say why first.
bool validUTF8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The lead byte tells how many continuation bytes follow and which of its low bits belong to
    // the code point. For the euro sign, E2 82 AC, `extra` is 2 and `code` goes 0x2, 0x82, 0x20AC.
    std::size_t extra = 0;
    std::uint32_t code = 0;
    if ((c & 0xE0) == 0xC0) {
      extra = 1, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, code = c & 0x07;
    } else {
      return false;
    }
    // The lead byte and its `extra` followers must all lie in the text: with 2 bytes left and
    // `extra` 2, one is missing and the text is refused. This check keeps the loop below within
    // bounds.
    if (text.size() - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      code = (code << 6) | (d & 0x3F);
    }
    // Indexed by `extra`, the smallest code point that needs that many continuation bytes. It
    // refuses overlong forms: C0 80 decodes to 0, below 0x80, so it cannot smuggle in a NUL.
    // Surrogates and values past 0x10FFFF are refused by the same test.
    static constexpr std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// Copies a C string, with null read as empty. sd-bus gives null for header fields a message does
// not have, and the pointers it does give belong to the message, so the copy also outlives it.
std::string text(const char* s) {
  return s != nullptr ? std::string(s) : std::string();
}

// Never gives 0, which sd-bus takes to mean its own default timeout rather than no waiting. A zero
// or negative `timeout` becomes 1 microsecond, so the call expires almost at once.
std::uint64_t microseconds(std::chrono::microseconds timeout) {
  return timeout.count() <= 0 ? 1 : static_cast<std::uint64_t>(timeout.count());
}

}  // namespace

// ---- Names

bool validBusName(std::string_view name) {
  // sd-bus wants a terminated string, which a string_view need not be, hence the copy. The same
  // holds for the other checks here. Because the copy is read up to its first NUL, only the part
  // before one is examined.
  return !name.empty() && name.size() < 256 && sd_bus_service_name_is_valid(std::string(name).c_str()) > 0;
}
bool validObjectPath(std::string_view path) {
  return !path.empty() && sd_bus_object_path_is_valid(std::string(path).c_str()) > 0;
}
bool validInterfaceName(std::string_view name) {
  return !name.empty() && sd_bus_interface_name_is_valid(std::string(name).c_str()) > 0;
}
bool validMemberName(std::string_view name) {
  return !name.empty() && sd_bus_member_name_is_valid(std::string(name).c_str()) > 0;
}

// An empty name gives "/", and "org.my-app" gives "/org/my_app". Different names can share a path,
// as '-' and '_' both end up as '_'.
std::string objectPathFor(std::string_view busName) {
  std::string path = "/";
  for (char c : busName) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    path += c == '.' ? '/' : plain ? c : '_';
  }
  return path;
}

// ---- Reading

// A read the message's contents do not allow (another type than asked for, a truncated or malformed
// body) is the sender's mistake: InvalidArgs, whatever errno sd-bus reported it with.
namespace {
// Turns the three errnos that mean the body does not fit the read into InvalidArgs, and leaves the
// rest to `check`. Thrown inside a method handler, the error reaches the caller as the reply,
// through the catch in `Registration::State::method`.
int checkRead(int rc, std::string_view what) {
  if (rc == -ENXIO || rc == -EBADMSG || rc == -EINVAL) {
    throw Error(std::string(kInvalidArgs), std::string(what) + ": " + std::strerror(-rc));
  }
  return check(rc, what);
}
}  // namespace

std::string Reader::string() {
  // `s` points into the message, so the text is copied before returning.
  const char* s = nullptr;
  checkRead(sd_bus_message_read_basic(message_, 's', &s), "read a string");
  return text(s);
}
bool Reader::boolean() {
  // sd-bus stores a D-Bus boolean through an int pointer; a one-byte `bool` here would be written
  // past its end.
  int b = 0;
  checkRead(sd_bus_message_read_basic(message_, 'b', &b), "read a boolean");
  return b != 0;
}
std::int32_t Reader::int32() {
  std::int32_t v = 0;
  checkRead(sd_bus_message_read_basic(message_, 'i', &v), "read an integer");
  return v;
}
std::uint32_t Reader::uint32() {
  std::uint32_t v = 0;
  checkRead(sd_bus_message_read_basic(message_, 'u', &v), "read an unsigned integer");
  return v;
}

std::uint8_t Reader::byte() {
  std::uint8_t v = 0;
  checkRead(sd_bus_message_read_basic(message_, 'y', &v), "read a byte");
  return v;
}
std::int64_t Reader::int64() {
  std::int64_t v = 0;
  checkRead(sd_bus_message_read_basic(message_, 'x', &v), "read an integer");
  return v;
}
double Reader::number() {
  double v = 0;
  checkRead(sd_bus_message_read_basic(message_, 'd', &v), "read a number");
  return v;
}
std::vector<std::string> Reader::strings() {
  // sd-bus allocates both the list and each string in it and leaves them to the caller. Each
  // string is freed once copied, then the list itself. The list may be null when there is nothing
  // in it.
  char** list = nullptr;
  checkRead(sd_bus_message_read_strv(message_, &list), "read a list of strings");
  std::vector<std::string> out;
  for (char** p = list; p != nullptr && *p != nullptr; ++p) {
    out.emplace_back(*p);
    std::free(*p);
  }
  std::free(list);
  return out;
}
std::vector<std::pair<std::string, std::string>> Reader::stringPairs() {
  std::vector<std::pair<std::string, std::string>> out;
  checkRead(sd_bus_message_enter_container(message_, 'a', "{ss}"), "read a dictionary");
  for (;;) {
    // Entering an entry gives 0 once the array has no more of them, which ends the loop. Each
    // entry must be left again before the next can be entered, and the array itself left last, so
    // that the following read starts after the dictionary.
    const int rc = checkRead(sd_bus_message_enter_container(message_, 'e', "ss"), "read a dictionary entry");
    if (rc == 0) break;
    const char* k = nullptr;
    const char* v = nullptr;
    checkRead(sd_bus_message_read(message_, "ss", &k, &v), "read a dictionary entry");
    out.emplace_back(text(k), text(v));
    checkRead(sd_bus_message_exit_container(message_), "read a dictionary entry");
  }
  checkRead(sd_bus_message_exit_container(message_), "read a dictionary");
  return out;
}
std::vector<std::uint8_t> Reader::bytes() {
  // `data` points into the message's own body, so the bytes are copied into the vector instead of
  // being handed out.
  const void* data = nullptr;
  std::size_t size = 0;
  checkRead(sd_bus_message_read_array(message_, 'y', &data, &size), "read bytes");
  const auto* begin = static_cast<const std::uint8_t*>(data);
  return std::vector<std::uint8_t>(begin, begin + size);
}
void Reader::skip(const char* signature) {
  checkRead(sd_bus_message_skip(message_, signature), "skip a value");
}
// Suits a loop over an array: `while (r.enter('e', "sv")) { ...; r.exit(); }` ends when the array
// does. After a false nothing was entered, so `exit` must not be called for it.
bool Reader::enter(char type, const char* contents) {
  return checkRead(sd_bus_message_enter_container(message_, type, contents), "read a container") > 0;
}
void Reader::exit() {
  checkRead(sd_bus_message_exit_container(message_), "read a container");
}
bool Reader::atEnd() {
  // The 0 asks about the container being read, not the whole message: inside an array this is true
  // after its last element even if more arguments follow.
  return checkRead(sd_bus_message_at_end(message_, 0), "read a message") > 0;
}
std::pair<char, std::string> Reader::peek() {
  char type = 0;
  const char* contents = nullptr;
  if (checkRead(sd_bus_message_peek_type(message_, &type, &contents), "read a message") == 0) return {0, {}};
  return {type, text(contents)};
}

// ---- Writing

Writer& Writer::add(std::string_view value) {
  // Checked here so that the caller gets InvalidArgs with a clear text. The throw may come with
  // containers still open, as in the list overloads below; such a message cannot be sent and has
  // to be dropped.
  if (!validUTF8(value)) throw Error(std::string(kInvalidArgs), "a text to send is not valid UTF-8");
  const std::string copy(value);
  check(sd_bus_message_append_basic(message_, 's', copy.c_str()), "write a string");
  return *this;
}
Writer& Writer::add(bool value) {
  // sd-bus reads a boolean through an int pointer, so the value is widened first.
  const int b = value ? 1 : 0;
  check(sd_bus_message_append_basic(message_, 'b', &b), "write a boolean");
  return *this;
}
Writer& Writer::add(std::int32_t value) {
  check(sd_bus_message_append_basic(message_, 'i', &value), "write an integer");
  return *this;
}
Writer& Writer::add(std::uint32_t value) {
  check(sd_bus_message_append_basic(message_, 'u', &value), "write an unsigned integer");
  return *this;
}
Writer& Writer::addByte(std::uint8_t value) {
  check(sd_bus_message_append_basic(message_, 'y', &value), "write a byte");
  return *this;
}
Writer& Writer::add(std::int64_t value) {
  check(sd_bus_message_append_basic(message_, 'x', &value), "write an integer");
  return *this;
}
Writer& Writer::add(double value) {
  check(sd_bus_message_append_basic(message_, 'd', &value), "write a number");
  return *this;
}
Writer& Writer::add(const std::vector<std::string>& texts) {
  // The array is opened even for an empty list, because the signature still needs its "as" value.
  // Anything between `open` and `close` must match the contents named in `open`.
  open('a', "s");
  for (const std::string& t : texts) add(std::string_view(t));
  return close();
}
Writer& Writer::add(const std::vector<std::pair<std::string, std::string>>& pairs) {
  open('a', "{ss}");
  for (const auto& [k, v] : pairs) {
    // Each pair is a dictionary entry of its own inside the "a{ss}" array, closed before the next
    // one opens.
    open('e', "ss");
    add(std::string_view(k)).add(std::string_view(v));
    close();
  }
  return close();
}
Writer& Writer::addBytes(std::span<const std::uint8_t> bytes) {
  check(sd_bus_message_append_array(message_, 'y', bytes.data(), bytes.size()), "write bytes");
  return *this;
}
Writer& Writer::addObjectPath(std::string_view path) {
  if (!validObjectPath(path)) throw Error(std::string(kInvalidArgs), "not an object path: " + std::string(path));
  const std::string copy(path);
  check(sd_bus_message_append_basic(message_, 'o', copy.c_str()), "write an object path");
  return *this;
}
Writer& Writer::open(char type, const char* contents) {
  check(sd_bus_message_open_container(message_, type, contents), "write a container");
  return *this;
}
Writer& Writer::close() {
  check(sd_bus_message_close_container(message_), "write a container");
  return *this;
}

// ---- Messages

Message::Message(sd_bus_message* message) : message_(sd_bus_message_ref(message)) {}
Message::Message(const Message& other) : message_(sd_bus_message_ref(other.message_)) {}
Message& Message::operator=(const Message& other) {
  // Without this test, self-assignment could drop the last reference and then take a new one to a
  // freed message.
  if (this != &other) {
    sd_bus_message_unref(message_);
    message_ = sd_bus_message_ref(other.message_);
  }
  return *this;
}
// The source is left holding null, as a default `Message` does, and its destructor then has
// nothing to release.
Message::Message(Message&& other) noexcept : message_(std::exchange(other.message_, nullptr)) {}
Message& Message::operator=(Message&& other) noexcept {
  if (this != &other) {
    sd_bus_message_unref(message_);
    message_ = std::exchange(other.message_, nullptr);
  }
  return *this;
}
Message::~Message() {
  sd_bus_message_unref(message_);
}
std::string Message::sender() const {
  return text(sd_bus_message_get_sender(message_));
}
std::string Message::path() const {
  return text(sd_bus_message_get_path(message_));
}
std::string Message::interface() const {
  return text(sd_bus_message_get_interface(message_));
}
std::string Message::member() const {
  return text(sd_bus_message_get_member(message_));
}

// ---- Work posted from other threads

struct Connection::Posted {
  std::mutex mutex;
  std::deque<std::function<void()>> work;
  int wake = -1;  // the connection's eventfd; -1 once it is gone
  // False when the connection has gone: nobody is left to run `w`.
  bool post(std::function<void()> w) {
    // The write to the eventfd stays under the lock as well. `~Connection` sets `wake` to -1 under
    // the same lock before it closes the descriptor, so no write can reach a closed descriptor or
    // one whose number has been reused.
    std::lock_guard lock(mutex);
    if (wake < 0) return false;
    work.push_back(std::move(w));
    const std::uint64_t one = 1;
    // Makes the eventfd readable, which ends a poll in `waitForSomething`. Several posts before a
    // wake-up add up in its counter, and one read in `runPosted` takes them all. The result can be
    // ignored: the write fails for lack of room only if the counter is near its maximum, and then
    // it is readable anyway.
    [[maybe_unused]] const ssize_t n = ::write(wake, &one, sizeof one);
    return true;
  }
};

// ---- Calls

Call::Call(Connection& connection, sd_bus_message* message)
    : poster_(connection.posted_),
      message_(sd_bus_message_ref(message)),
      sender_(text(sd_bus_message_get_sender(message))),
      member_(text(sd_bus_message_get_member(message))) {}

// The source is left without a message and marked answered, so its destructor and any later
// `reply` or `fail` on it do nothing. That is how a handler may move the call away while
// `Registration::State::method` still holds the emptied original.
Call::Call(Call&& other) noexcept
    : poster_(std::move(other.poster_)),
      message_(std::exchange(other.message_, nullptr)),
      sender_(std::move(other.sender_)),
      member_(std::move(other.member_)),
      answered_(std::exchange(other.answered_, true)) {}

Call::~Call() {
  if (message_ == nullptr) return;
  if (!answered_) fail(std::string(kNoReply), "The service ended the call without answering.");
  // The message is let go on the connection's thread, like everything of its bus; with the connection
  // gone, nobody else holds its bus.
  if (message_ != nullptr) {
    sd_bus_message* m = std::exchange(message_, nullptr);
    if (!static_cast<Connection::Posted*>(poster_.get())->post([m] { sd_bus_message_unref(m); })) {
      sd_bus_message_unref(m);
    }
  }
}

bool Call::wantsReply() const {
  return message_ != nullptr && sd_bus_message_get_expect_reply(message_) > 0;
}

// The first answer wins and later ones are ignored, so a handler that replies and then throws does
// not send twice. `send` does not run here but in `runPosted`, on the connection's thread.
void Call::answer(std::function<void(sd_bus_message*)> send) {
  if (answered_ || message_ == nullptr) return;
  answered_ = true;
  // The call's reference goes with the answer: a message's count is not atomic, so it is never touched
  // here, on whatever thread answers, while the connection's thread may hold the same message.
  sd_bus_message* m = std::exchange(message_, nullptr);
  const bool posted = static_cast<Connection::Posted*>(poster_.get())->post([m, send = std::move(send)] {
    // A call flagged no-reply gets nothing sent, and its `fill` is not run either.
    if (sd_bus_message_get_expect_reply(m) > 0) send(m);
    sd_bus_message_unref(m);
  });
  if (!posted) sd_bus_message_unref(m);  // the connection has gone, and its caller with it
}

// `fill` runs later, on the connection's thread, possibly after the caller of `reply` has
// returned. It must own what it uses: capturing a local by reference would leave it dangling.
void Call::reply(Fill fill) {
  answer([fill = std::move(fill)](sd_bus_message* call) {
    MessageRef reply;
    if (sd_bus_message_new_method_return(call, &reply.m) < 0) return;
    try {
      Writer w(reply.m);
      if (fill) fill(w);
    } catch (const Error& e) {
      // When `fill` throws an `Error`, the half-written reply is dropped and the caller receives
      // that error in its place. The "%s" keeps a percent sign in the text from being read as a
      // format.
      sd_bus_reply_method_errorf(call, e.name().c_str(), "%s", e.what());
      return;
    }
    // With no bus given, sd-bus sends on the one the message was made for, so the lambda needs no
    // pointer to the connection.
    sd_bus_send(nullptr, reply.m, nullptr);
  });
}

void Call::fail(std::string name, std::string message, Fill extra) {
  answer([name = std::move(name), message = std::move(message), extra = std::move(extra)](sd_bus_message* call) {
    MessageRef reply;
    // Messages often come from `what()` and may hold any bytes. Text that is not UTF-8 is replaced
    // by a fixed sentence, so that the caller still gets the error's name.
    const std::string safe = validUTF8(message) ? message : std::string("The call failed.");
    if (sd_bus_message_new_method_errorf(call, &reply.m, name.c_str(), "%s", safe.c_str()) < 0) return;
    try {
      Writer w(reply.m);
      if (extra) extra(w);
    } catch (const Error&) {
      // If `extra` cannot be written, the error goes out without the additional arguments rather
      // than not at all.
      sd_bus_reply_method_errorf(call, name.c_str(), "%s", safe.c_str());
      return;
    }
    sd_bus_send(nullptr, reply.m, nullptr);
  });
}

// ---- Connections

struct Connection::Cache {
  // Keyed by unique name only, see `credentialsOf`.
  std::unordered_map<std::string, Credentials> credentials;
  // The texts of interfaces no longer exported: a call taken before may still be answered, and sd-bus
  // checks its answer against the method's signature, which it keeps a pointer into these for.
  std::vector<std::deque<std::string>> retired;
};

// Takes over the caller's reference to `bus`, also on failure: the destructor does not run for a
// constructor that throws, so the bus is released here.
Connection::Connection(sd_bus* bus)
    : bus_(bus), posted_(std::make_shared<Posted>()), cache_(std::make_unique<Cache>()) {
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) {
    // Saved at once, because releasing the bus may change errno.
    const int error = errno;
    sd_bus_unref(bus_);
    fail(-error, "eventfd");
  }
  posted_->wake = wake_;
}

// The order matters. First `wake` is cleared, so that new posts are refused; then the queue is
// drained while the bus still works; then the bus is flushed and closed; and the eventfd goes
// last, since `runPosted` still reads it. Work that posts more work from here has it refused.
Connection::~Connection() {
  {
    std::lock_guard lock(posted_->mutex);
    posted_->wake = -1;
  }
  // Answers already posted still go out.
  runPosted();
  sd_bus_flush_close_unref(bus_);
  ::close(wake_);
}

namespace {

// Whether the bus answers: sd-bus connects lazily, so ask for the name the bus gave us.
bool answers(sd_bus* bus, std::string* why) {
  // Asking for the unique name waits for the bus's greeting to complete, so a socket that accepts
  // but leads to no working bus shows up here and not in the first real call.
  const char* unique = nullptr;
  const int rc = sd_bus_get_unique_name(bus, &unique);
  if (rc < 0) {
    if (why != nullptr) *why = std::string("the session bus does not answer: ") + std::strerror(-rc);
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<Connection> Connection::session(std::string* why) {
  sd_bus* bus = nullptr;
  const int rc = sd_bus_open_user(&bus);
  if (rc < 0) {
    if (why != nullptr) *why = std::string("there is no session bus: ") + std::strerror(-rc);
    return nullptr;
  }
  if (!answers(bus, why)) {
    sd_bus_unref(bus);
    return nullptr;
  }
  return std::unique_ptr<Connection>(new Connection(bus));
}

std::unique_ptr<Connection> Connection::at(const std::string& address) {
  sd_bus* bus = nullptr;
  check(sd_bus_new(&bus), "sd_bus_new");
  // Releases the bus, then throws through `fail`, so the lines after each use run only on success.
  auto drop = [&](int rc, std::string_view what) {
    sd_bus_unref(bus);
    fail(rc, what);
  };
  int rc = sd_bus_set_address(bus, address.c_str());
  if (rc < 0) drop(rc, "the bus address " + address);
  // Makes the connection greet a bus daemon and get a unique name. Without it sd-bus would treat
  // the other end as a direct peer, with no names to ask for.
  sd_bus_set_bus_client(bus, 1);
  rc = sd_bus_start(bus);
  if (rc < 0) drop(rc, "connect to " + address);
  std::string why;
  if (!answers(bus, &why)) {
    sd_bus_unref(bus);
    throw Error(std::string(kDisconnected), why);
  }
  return std::unique_ptr<Connection>(new Connection(bus));
}

Connection* Connection::sessionForThisThread() {
  struct Kept {
    std::unique_ptr<Connection> connection;
    std::string address;
    pid_t pid = 0;
  };
  // One per thread, closed when the thread ends. The pointer handed out stays owned here and may
  // be replaced by the next call on this thread, so callers should ask again rather than keep it.
  thread_local Kept kept;
  const char* given = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // The newline keeps the two values apart, so a value moving from one variable to the other still
  // counts as a change.
  const std::string address = text(given) + '\n' + text(runtime);
  if (kept.connection && (kept.address != address || kept.pid != ::getpid() || !kept.connection->isOpen())) {
    // A bus of another process (after fork) is not ours to close: let it go without touching it.
    if (kept.pid != ::getpid()) (void)kept.connection.release();
    kept.connection.reset();
  }
  // A failed attempt leaves no connection, so the next call tries again instead of remembering the
  // failure.
  if (!kept.connection) {
    kept.connection = session();
    kept.address = address;
    kept.pid = ::getpid();
  }
  return kept.connection.get();
}

std::string Connection::uniqueName() {
  const char* unique = nullptr;
  check(sd_bus_get_unique_name(bus_, &unique), "the connection's name");
  return text(unique);
}

bool Connection::isOpen() {
  return sd_bus_is_open(bus_) > 0;
}

namespace {

// Builds a call for `call` and `callAsync` and returns a reference that the caller must release.
// If `arguments` throws, `MessageRef` drops the unfinished message. An empty destination or
// interface is passed as null, which leaves that header field out.
sd_bus_message* newCall(sd_bus* bus, std::string_view destination, std::string_view path, std::string_view interface,
                        std::string_view member, const Fill& arguments) {
  const std::string d(destination), p(path), i(interface), m(member);
  if (!validObjectPath(p)) throw Error(std::string(kInvalidArgs), "not an object path: " + p);
  MessageRef call;
  check(sd_bus_message_new_method_call(bus, &call.m, d.empty() ? nullptr : d.c_str(), p.c_str(),
                                       i.empty() ? nullptr : i.c_str(), m.c_str()),
        "call " + m);
  if (arguments) {
    Writer w(call.m);
    arguments(w);
  }
  return std::exchange(call.m, nullptr);
}

}  // namespace

Message Connection::call(std::string_view destination, std::string_view path, std::string_view interface,
                         std::string_view member, const Fill& arguments, std::chrono::microseconds timeout,
                         bool autoStart) {
  MessageRef call{newCall(bus_, destination, path, interface, member, arguments)};
  if (!autoStart) sd_bus_message_set_auto_start(call.m, 0);
  ErrorHolder error;
  MessageRef reply;
  // Blocks inside sd-bus without running this connection's other callbacks. Other messages that
  // arrive meanwhile are kept for a later `process`.
  const int rc = sd_bus_call(bus_, call.m, microseconds(timeout), &error.error, &reply.m);
  if (rc < 0) throw error.take(rc, std::string(interface) + "." + std::string(member));
  // The result takes its own reference, and `reply` releases the first one on return.
  return Message(reply.m);
}

Message Connection::callAndWait(std::string_view destination, std::string_view path, std::string_view interface,
                                std::string_view member, const Fill& arguments, std::chrono::microseconds timeout,
                                bool autoStart) {
  // The completion writes these through references while `process` runs below. It sets either
  // `reply` or `error` together with `done`, so once the loop ends without an error, `reply` holds
  // a value.
  std::optional<Message> reply;
  std::optional<Error> error;
  bool done = false;
  callAsync(
      destination, path, interface, member, arguments, timeout,
      [&](const Message* m, const Error* e) {
        if (m != nullptr) reply = *m;
        if (e != nullptr) error = *e;
        done = true;
      },
      autoStart);
  // sd-bus answers a call whose time is up with a NoReply error of its own, so this ends. The answer may
  // already wait in the connection (read during an earlier blocking call): look before sleeping.
  process();
  while (!done) {
    waitForSomething(std::nullopt);
    process();
    // Checked after `process`, so an answer that came just before the bus was lost still counts.
    if (!done && !isOpen()) throw Error(std::string(kDisconnected), "The connection to the bus was lost.");
  }
  if (error) throw *error;
  return std::move(*reply);
}

void Connection::callAsync(std::string_view destination, std::string_view path, std::string_view interface,
                           std::string_view member, const Fill& arguments, std::chrono::microseconds timeout,
                           std::function<void(const Message*, const Error*)> done, bool autoStart) {
  MessageRef call{newCall(bus_, destination, path, interface, member, arguments)};
  if (!autoStart) sd_bus_message_set_auto_start(call.m, 0);
  // The function moves to the heap because sd-bus carries just a plain pointer to it, and the call
  // outlasts this method.
  auto* handler = new std::function<void(const Message*, const Error*)>(std::move(done));
  // Captures nothing, as it must convert to a C function pointer. An error reply, or the one
  // sd-bus makes when time runs out, arrives here as a message too and is told apart by its error.
  // Nothing may be thrown through sd-bus's C code, hence the catch-all.
  const auto callback = [](sd_bus_message* reply, void* userdata, sd_bus_error*) -> int {
    auto* h = static_cast<std::function<void(const Message*, const Error*)>*>(userdata);
    const sd_bus_error* e = sd_bus_message_get_error(reply);
    try {
      if (e != nullptr) {
        const Error error(text(e->name), text(e->message), Message(reply));
        (*h)(nullptr, &error);
      } else {
        const Message message(reply);
        (*h)(&message, nullptr);
      }
    } catch (...) {
      // A completion that throws has nobody to tell: the exception stops here.
    }
    return 0;
  };
  sd_bus_slot* slot = nullptr;
  const int rc = sd_bus_call_async(bus_, &slot, call.m, callback, handler, microseconds(timeout));
  if (rc < 0) {
    // The destroy callback is not set yet at this point, so the handler is freed by hand. Once it
    // is set, freeing belongs to the slot alone.
    delete handler;
    fail(rc, "call " + std::string(member));
  }
  // The slot is floating: it ends with the reply (or the connection), and frees the handler then.
  sd_bus_slot_set_destroy_callback(
      slot, [](void* userdata) { delete static_cast<std::function<void(const Message*, const Error*)>*>(userdata); });
  // Must come before the unref: dropping the last reference to a slot that is not floating would
  // cancel the call.
  sd_bus_slot_set_floating(slot, 1);
  sd_bus_slot_unref(slot);
}

void Connection::emit(std::string_view path, std::string_view interface, std::string_view member,
                      const Fill& arguments) {
  const std::string p(path), i(interface), m(member);
  if (!validObjectPath(p)) throw Error(std::string(kInvalidArgs), "not an object path: " + p);
  MessageRef signal;
  check(sd_bus_message_new_signal(bus_, &signal.m, p.c_str(), i.c_str(), m.c_str()), "signal " + m);
  if (arguments) {
    Writer w(signal.m);
    arguments(w);
  }
  // Queues the signal if the socket cannot take it at once; `flush` or a later `process` sends the
  // rest.
  check(sd_bus_send(bus_, signal.m, nullptr), "send the signal " + m);
}

// ---- Exports and subscriptions

struct Registration::State {
  // Its userdata is the address of this `State`. The `Registration` holds the state by pointer, so
  // moving the registration leaves that address valid.
  sd_bus_slot* slot = nullptr;
  Connection* connection = nullptr;
  // What an exported interface's vtable points into, kept while it is exported.
  std::vector<sd_bus_vtable> vtable;
  // A deque, because adding to its end does not move earlier strings. In a growing vector, short
  // strings keep their characters inside the object and would move, which would break the pointers
  // `keep` has handed out.
  std::deque<std::string> texts;
  Interface interface;
  std::function<void(const Message&)> signalHandler;
  bool anySender = true;  // a subscription to anyone of this user, not to one sender

  ~State() {
    // Released first: it ends the callbacks before the vtable, interface and handler they use are
    // destroyed.
    sd_bus_slot_unref(slot);
    if (!texts.empty() && connection != nullptr) connection->cache_->retired.push_back(std::move(texts));
  }

  const char* keep(std::string t) { return texts.emplace_back(std::move(t)).c_str(); }
  // Argument names as sd-bus takes them: each followed by a NUL, all in one text.
  static std::string names(const std::vector<std::string>& list) {
    // For {"id", "text"} this gives "id", NUL, "text", NUL: 8 characters, held in one string.
    std::string out;
    for (const std::string& n : list) out.append(n).push_back('\0');
    return out;
  }

  // Finds the method by name and runs its handler with a `Call`, whose destructor answers with
  // NoReply if nobody else does. The 1 returned tells sd-bus that the message is handled, so it
  // sends no answer of its own.
  static int method(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* state = static_cast<State*>(userdata);
    Connection& connection = *state->connection;
    const std::string member = text(sd_bus_message_get_member(m));
    const Method* found = nullptr;
    for (const Method& candidate : state->interface.methods) {
      if (candidate.name == member) found = &candidate;
    }
    Call call(connection, m);
    if (found == nullptr || !found->handler) {
      call.fail(std::string(kUnknownMethod), "No method " + member + ".");
      return 1;
    }
    // For a sender not met before, this asks the bus daemon and blocks until it answers; later
    // calls from it are served from the cache.
    if (!connection.sameUser(call.sender())) {
      call.fail(std::string(kAccessDenied), "This service answers its own user only.");
      return 1;
    }
    try {
      found->handler(call);
    } catch (const Error& e) {
      call.fail(e.name(), e.what());
    } catch (const std::exception& e) {
      call.fail(std::string(kFailed), e.what());
    }
    return 1;
  }

  static int property(sd_bus*, const char*, const char*, const char* name, sd_bus_message* reply, void* userdata,
                      sd_bus_error* error) {
    auto* state = static_cast<State*>(userdata);
    for (const Property& p : state->interface.properties) {
      if (p.name != name) continue;
      try {
        Writer w(reply);
        p.get(w);
        return 1;
      } catch (const std::exception& e) {
        // Setting the error also returns a negative errno, which makes sd-bus send the error in
        // place of the half-written `reply`. The error keeps its own copy of the texts, so the
        // temporaries may end here.
        return sd_bus_error_set(error, std::string(kFailed).c_str(), e.what());
      }
    }
    return sd_bus_error_setf(error, std::string(kUnknownMethod).c_str(), "No property %s.", name);
  }

  static int signal(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* state = static_cast<State*>(userdata);
    const std::string sender = text(sd_bus_message_get_sender(m));
    // The user check applies only to subscriptions without a sender. Returning 0 leaves the signal
    // for other subscriptions that match it as well.
    if (state->anySender && state->connection->otherUser(sender)) return 0;
    try {
      state->signalHandler(Message(m));
    } catch (...) {
      // A handler that throws has nobody to tell; the next signal still reaches it.
    }
    return 0;
  }
};

Registration::Registration() = default;
Registration::Registration(std::unique_ptr<State> state) : state_(std::move(state)) {}
Registration::Registration(Registration&&) noexcept = default;
Registration& Registration::operator=(Registration&&) noexcept = default;
Registration::~Registration() = default;

// Copies each text into `State::texts` and builds the vtable from pointers to them, since sd-bus
// keeps pointers to both. A throw on the way destroys the state and leaves nothing exported.
Registration Connection::exportInterface(std::string path, Interface interface) {
  if (!validObjectPath(path)) throw Error(std::string(kInvalidArgs), "not an object path: " + path);
  if (!validInterfaceName(interface.name)) {
    throw Error(std::string(kInvalidArgs), "not an interface name: " + interface.name);
  }
  auto state = std::make_unique<Registration::State>();
  state->connection = this;
  state->interface = std::move(interface);
  const Interface& spec = state->interface;
  std::vector<sd_bus_vtable>& v = state->vtable;
  v.push_back(SD_BUS_VTABLE_START(0));
  for (const Method& m : spec.methods) {
    if (!validMemberName(m.name)) throw Error(std::string(kInvalidArgs), "not a method name: " + m.name);
    const char* member = state->keep(m.name);
    const char* in = state->keep(m.in);
    const char* out = state->keep(m.out);
    // Input and output names form a single run, inputs first, because a vtable method has one
    // field for both.
    const char* names = state->keep(Registration::State::names(m.inNames) + Registration::State::names(m.outNames));
    v.push_back(SD_BUS_METHOD_WITH_NAMES_OFFSET(member, in, "", out, "", &Registration::State::method, 0,
                                                SD_BUS_VTABLE_UNPRIVILEGED));
    // The macro expects the names as string literals, so it is given empty ones and the field is
    // set afterwards.
    v.back().x.method.names = names;
  }
  for (const Signal& s : spec.signals) {
    if (!validMemberName(s.name)) throw Error(std::string(kInvalidArgs), "not a signal name: " + s.name);
    const char* member = state->keep(s.name);
    const char* signature = state->keep(s.signature);
    v.push_back(SD_BUS_SIGNAL_WITH_NAMES(member, signature, "", 0));
    v.back().x.signal.names = state->keep(Registration::State::names(s.names));
  }
  for (const Property& p : spec.properties) {
    if (!validMemberName(p.name)) throw Error(std::string(kInvalidArgs), "not a property name: " + p.name);
    const char* member = state->keep(p.name);
    const char* signature = state->keep(p.signature);
    v.push_back(SD_BUS_PROPERTY(member, signature, &Registration::State::property, 0,
                                p.constant ? SD_BUS_VTABLE_PROPERTY_CONST : SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE));
  }
  // Marks where sd-bus stops reading the table. Nothing may be added once `data()` has been passed
  // on, as growth would move the entries.
  v.push_back(SD_BUS_VTABLE_END);
  const char* iface = state->keep(spec.name);
  const char* where = state->keep(path);
  check(sd_bus_add_object_vtable(bus_, &state->slot, where, iface, state->vtable.data(), state.get()),
        "export " + spec.name + " at " + path);
  return Registration(std::move(state));
}

void Connection::emitPropertiesChanged(std::string_view path, std::string_view interface,
                                       const std::vector<std::string>& properties) {
  const std::string p(path), i(interface);
  std::vector<char*> list;
  // The list borrows the strings of `properties`, and the cast only satisfies the `char**`
  // parameter. It must end in null; with no properties it holds just that null, and sd-bus then
  // emits nothing.
  for (const std::string& name : properties) list.push_back(const_cast<char*>(name.c_str()));
  list.push_back(nullptr);
  check(sd_bus_emit_properties_changed_strv(bus_, p.c_str(), i.c_str(), list.data()), "PropertiesChanged");
}

Registration Connection::onSignal(std::string_view interface, std::optional<std::string_view> member,
                                  std::function<void(const Message&)> handler, std::optional<std::string_view> sender) {
  auto state = std::make_unique<Registration::State>();
  state->connection = this;
  state->signalHandler = std::move(handler);
  // A subscription to a named sender is limited by the match rule itself, so `signal` skips the
  // user check for it.
  state->anySender = !sender.has_value();
  const std::string i(interface);
  const std::optional<std::string> m = member ? std::optional<std::string>(std::string(*member)) : std::nullopt;
  const std::optional<std::string> s = sender ? std::optional<std::string>(std::string(*sender)) : std::nullopt;
  // Null stands for any: any sender, any path, and any member when none is given. This form waits
  // for the daemon to accept the match.
  check(sd_bus_match_signal(bus_, &state->slot, s ? s->c_str() : nullptr, nullptr, i.c_str(), m ? m->c_str() : nullptr,
                            &Registration::State::signal, state.get()),
        "listen for " + i);
  return Registration(std::move(state));
}

// ---- Names

void Connection::requestName(std::string_view name) {
  const std::string n(name);
  if (!validBusName(n)) throw Error(std::string(kInvalidArgs), "not a bus name: " + n);
  // With no flags, the request neither queues behind a present owner nor takes the name from it,
  // so a taken name fails at once with -EEXIST.
  const int rc = sd_bus_request_name(bus_, n.c_str(), 0);
  if (rc == -EEXIST || rc == -EALREADY) {
    if (rc == -EALREADY) return;  // ours already
    throw Error(std::string(kNameTaken), "Another process owns " + n + " on this bus.");
  }
  check(rc, "take the name " + n);
}

void Connection::releaseName(std::string_view name) {
  sd_bus_release_name(bus_, std::string(name).c_str());
}

std::optional<std::string> Connection::ownerOf(std::string_view name) {
  const std::string n(name);
  try {
    Message reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                         [&](Writer& w) { w.add(std::string_view(n)); }, std::chrono::seconds(5));
    return reply.reader().string();
  } catch (const Error& e) {
    // Only the daemon's answer that nobody owns the name becomes none. A timeout or a lost bus is
    // still thrown, so callers can tell the two apart.
    if (e.name() == kNameHasNoOwner) return std::nullopt;
    throw;
  }
}

void Connection::startService(std::string_view name, std::chrono::microseconds timeout) {
  const std::string n(name);
  // The daemon replies once the service owns its name. Its result, started now or already running,
  // is not read, since either satisfies the caller.
  call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "StartServiceByName",
       [&](Writer& w) { w.add(std::string_view(n)).add(std::uint32_t{0}); }, timeout);
}

Credentials Connection::credentialsOf(const std::string& name) {
  // Only names starting with ':' are cached: a well-known name can pass to another owner, and a
  // kept answer would then describe the wrong process.
  const bool unique = !name.empty() && name[0] == ':';
  if (unique) {
    if (auto it = cache_->credentials.find(name); it != cache_->credentials.end()) return it->second;
  }
  sd_bus_creds* creds = nullptr;
  const int rc = sd_bus_get_name_creds(bus_, name.c_str(), SD_BUS_CREDS_UID | SD_BUS_CREDS_EUID | SD_BUS_CREDS_PID,
                                       &creds);
  if (rc < 0) fail(rc, "the credentials of " + name);
  Credentials c;
  uid_t uid = 0;
  // The effective user is preferred and the real one used only if that is missing. With neither,
  // `uid` keeps its -1, which `sameUser` and `otherUser` both treat as somebody else.
  if (sd_bus_creds_get_euid(creds, &uid) >= 0 || sd_bus_creds_get_uid(creds, &uid) >= 0) c.uid = uid;
  pid_t pid = 0;
  if (sd_bus_creds_get_pid(creds, &pid) >= 0) c.pid = pid;
  sd_bus_creds_unref(creds);
  if (unique) {
    // Bounded: a long-lived service meets many short-lived callers.
    if (cache_->credentials.size() >= 4096) cache_->credentials.clear();
    cache_->credentials.emplace(name, c);
  }
  return c;
}

// Not the opposite of `sameUser`: when the daemon cannot tell, both return false. A signal from an
// unknown sender is thus delivered, while a method call from one is refused.
bool Connection::otherUser(const std::string& sender) {
  if (sender.empty()) return false;
  try {
    return credentialsOf(sender).uid != ::geteuid();
  } catch (const Error&) {
    return false;  // gone already: a signal's sender may end as soon as it has sent it
  }
}

bool Connection::sameUser(const std::string& sender) {
  if (sender.empty()) return true;  // a peer-to-peer connection: no bus between us
  try {
    return credentialsOf(sender).uid == ::geteuid();
  } catch (const Error&) {
    return false;  // gone already, or not telling: not answered
  }
}

// ---- The event loop

int Connection::descriptor() {
  return sd_bus_get_fd(bus_);
}

short Connection::events() {
  const int e = sd_bus_get_events(bus_);
  // On an error it falls back to waiting for input, so the event loop always gets usable poll
  // flags.
  return e < 0 ? POLLIN : static_cast<short>(e);
}

std::optional<Connection::Clock::time_point> Connection::deadline() {
  std::uint64_t usec = 0;
  if (sd_bus_get_timeout(bus_, &usec) < 0 || usec == UINT64_MAX) return std::nullopt;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const std::int64_t nowUsec = static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
  // sd-bus gives an absolute time on the monotonic clock, so the time left is worked out on that
  // clock and added to `Clock::now()`. At 12,500,000 with a timeout at 12,750,000, 250,000
  // microseconds remain. A time already past, or the 0 that means work is waiting, gives now.
  const std::int64_t left = static_cast<std::int64_t>(usec) - nowUsec;
  return Clock::now() + std::chrono::microseconds(std::max<std::int64_t>(left, 0));
}

void Connection::runPosted() {
  std::uint64_t count = 0;
  // The counter is reset before the queue is drained. A post that arrives later makes the eventfd
  // readable again, at worst for one needless wake-up; the other way round, its signal could be
  // swallowed and its work left waiting.
  [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof count);
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(posted_->mutex);
      if (posted_->work.empty()) return;
      work = std::move(posted_->work.front());
      posted_->work.pop_front();
    }
    // Runs without the lock, so the work may itself post or answer calls; what it adds is run in
    // this same loop, in order.
    work();
  }
}

void Connection::process() {
  for (;;) {
    // Handles one step at a time and gives a positive value while there may be more. Posted work
    // runs after each step, so an answer given in a handler goes out before the next message is
    // taken. Zero or an error ends the loop.
    const int rc = sd_bus_process(bus_, nullptr);
    runPosted();
    if (rc <= 0) break;
  }
  sd_bus_flush(bus_);
}

void Connection::waitAndProcess(std::optional<std::chrono::milliseconds> timeout) {
  // Comes before the wait because messages already read off the socket no longer make it readable.
  process();
  waitForSomething(timeout);
  process();
}

void Connection::waitForSomething(std::optional<std::chrono::milliseconds> timeout) {
  // -1 makes poll wait without limit. The cap of 1,000,000,000 ms keeps the value within an int.
  int wait = timeout ? static_cast<int>(std::min<long long>(timeout->count(), 1'000'000'000)) : -1;
  if (const std::optional<Clock::time_point> due = deadline()) {
    // Rounded up, so that 0.4 ms left becomes 1. Rounded down it would be 0, and a loop would spin
    // without sleeping until the time came.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
    wait = wait < 0 ? static_cast<int>(std::max<long long>(left, 0))
                    : std::min(wait, static_cast<int>(std::max<long long>(left, 0)));
  }
  pollfd fds[2] = {{descriptor(), events(), 0}, {wake_, POLLIN, 0}};
  const int ready = ::poll(fds, 2, wait);
  // A signal that interrupts the poll counts as a wake-up with nothing ready. The callers run
  // `process` next in any case.
  if (ready < 0 && errno != EINTR) fail(-errno, "poll");
}

void Connection::post(std::function<void()> work) {
  (void)posted_->post(std::move(work));
}

void Connection::flush() {
  sd_bus_flush(bus_);
}

}  // namespace bus
