// The desktop session bus: a small C++ layer over sd-bus for the services and clients of the session.
//
// A `Connection` is one connection to a bus. It calls methods (blocking, with a deadline, or with a
// completion), emits signals, listens for signals that match a rule, exports objects whose interfaces
// are described as values (so that `Introspect` describes them), and owns well-known names.
//
// Threads: a connection belongs to the thread that drives it (calls `process`, or makes blocking calls);
// everything it hands to callbacks runs there. Two things may be done from any thread: `post`, which
// runs work on the connection's thread, and answering a `Call`, which is sent from there. A service
// loop calls `process()`, then polls `descriptor()` with `events()` and `wakeDescriptor()` for reading
// until `deadline()` at the latest (`waitAndProcess` does both): a blocking call may have read messages
// off the socket that now wait in the connection, and the deadline is then now.
//
// Which bus: `session()` is the user's session bus, at $DBUS_SESSION_BUS_ADDRESS, else at
// $XDG_RUNTIME_DIR/bus; none when neither leads to a bus that answers (a plain SSH login, a container,
// a test given the address "disabled:").
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;

namespace bus {

class Error;

// Error names a caller tells apart.
inline constexpr std::string_view kServiceUnknown = "org.freedesktop.DBus.Error.ServiceUnknown";
inline constexpr std::string_view kNameHasNoOwner = "org.freedesktop.DBus.Error.NameHasNoOwner";
inline constexpr std::string_view kNoReply = "org.freedesktop.DBus.Error.NoReply";
inline constexpr std::string_view kTimeout = "org.freedesktop.DBus.Error.Timeout";
inline constexpr std::string_view kAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";
inline constexpr std::string_view kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
inline constexpr std::string_view kLimitsExceeded = "org.freedesktop.DBus.Error.LimitsExceeded";
inline constexpr std::string_view kFailed = "org.freedesktop.DBus.Error.Failed";
inline constexpr std::string_view kUnknownMethod = "org.freedesktop.DBus.Error.UnknownMethod";
inline constexpr std::string_view kDisconnected = "org.freedesktop.DBus.Error.Disconnected";
inline constexpr std::string_view kNameTaken = "org.freedesktop.DBus.Error.AddressInUse";

// Whether `name` is a valid bus name, object path, interface or member name.
bool validBusName(std::string_view name);
bool validObjectPath(std::string_view path);
bool validInterfaceName(std::string_view name);
bool validMemberName(std::string_view name);
// "/co/vek/wexl" for "co.vek.wexl" (dots to slashes, other characters outside [A-Za-z0-9_] to '_').
std::string objectPathFor(std::string_view busName);

// A message's body, read in order. A read of the wrong type throws Error (InvalidArgs).
class Reader {
 public:
  explicit Reader(sd_bus_message* message) : message_(message) {}
  std::string string();
  bool boolean();
  std::int32_t int32();
  std::uint32_t uint32();
  std::uint8_t byte();  // "y"
  std::int64_t int64();
  double number();  // "d"
  std::vector<std::string> strings();                              // "as"
  std::vector<std::pair<std::string, std::string>> stringPairs();  // "a{ss}"
  std::vector<std::uint8_t> bytes();                               // "ay"
  // Skips the next value of the complete type `signature` ("a{sv}", "v", "s").
  void skip(const char* signature);
  // Containers: enter one of type 'a', 'v', 'r' or 'e' holding `contents`; false at the end of the
  // enclosing container.
  bool enter(char type, const char* contents);
  void exit();
  bool atEnd();
  // The type of the next value ('s', 'b', 'a', ...) and, for containers, what it holds; 0 at the end.
  std::pair<char, std::string> peek();

 private:
  sd_bus_message* message_;
};

// A message's body, written in order.
class Writer {
 public:
  explicit Writer(sd_bus_message* message) : message_(message) {}
  Writer& add(std::string_view text);  // "s"; throws Error (InvalidArgs) for text that is not UTF-8
  Writer& add(const char* text) { return add(std::string_view(text)); }
  Writer& add(bool value);
  Writer& add(std::int32_t value);
  Writer& add(std::uint32_t value);
  Writer& addByte(std::uint8_t value);  // "y"
  Writer& add(std::int64_t value);
  Writer& add(double value);
  Writer& add(const std::vector<std::string>& texts);                              // "as"
  Writer& add(const std::vector<std::pair<std::string, std::string>>& pairs);      // "a{ss}"
  Writer& addBytes(std::span<const std::uint8_t> bytes);                           // "ay"
  Writer& addObjectPath(std::string_view path);                                    // "o"
  Writer& open(char type, const char* contents);
  Writer& close();

 private:
  sd_bus_message* message_;
};

using Fill = std::function<void(Writer&)>;

// A message received: a method's reply, or a signal.
class Message {
 public:
  Message() = default;
  explicit Message(sd_bus_message* message);  // takes a new reference
  Message(const Message&);
  Message& operator=(const Message&);
  Message(Message&&) noexcept;
  Message& operator=(Message&&) noexcept;
  ~Message();

  std::string sender() const;
  std::string path() const;
  std::string interface() const;
  std::string member() const;
  Reader reader() const { return Reader(message_); }
  sd_bus_message* raw() const { return message_; }

 private:
  sd_bus_message* message_ = nullptr;
};

// An error reply, or a failure to reach the bus (named org.freedesktop.DBus.Error.*, as sd-bus names
// them). what() is the message; an error reply received by `callAndWait` or `callAsync` also keeps the
// reply itself, for the arguments after its message.
class Error : public std::runtime_error {
 public:
  Error(std::string name, const std::string& message, std::optional<Message> reply = std::nullopt)
      : std::runtime_error(message), name_(std::move(name)), reply_(std::move(reply)) {}
  const std::string& name() const { return name_; }
  const std::optional<Message>& reply() const { return reply_; }

 private:
  std::string name_;
  std::optional<Message> reply_;
};

// Who is at the other end of a connection, as the bus daemon knows it.
struct Credentials {
  uid_t uid = static_cast<uid_t>(-1);  // effective
  pid_t pid = 0;
};

class Connection;

// A method call to answer exactly once, with `reply` or `fail`, from any thread (the answer is sent on
// the connection's thread). Destroyed unanswered, it fails with org.freedesktop.DBus.Error.NoReply, so
// the caller is never left waiting. Move-only.
class Call {
 public:
  Call(Connection& connection, sd_bus_message* message);  // takes a new reference
  Call(Call&&) noexcept;
  Call& operator=(Call&&) = delete;
  Call(const Call&) = delete;
  ~Call();

  const std::string& sender() const { return sender_; }
  const std::string& member() const { return member_; }
  // The arguments; only on the connection's thread, while the handler runs.
  Reader arguments() const { return Reader(message_); }
  // Whether the caller waits for an answer (a call flagged no-reply does not); false once answered.
  bool wantsReply() const;

  void reply(Fill fill = {});
  // An error reply: `name` with `message` as its first argument and what `extra` adds after it.
  void fail(std::string name, std::string message, Fill extra = {});

 private:
  void answer(std::function<void(sd_bus_message*)> send);
  std::shared_ptr<void> poster_;  // the connection's queue of posted work, which outlives the connection
  sd_bus_message* message_;
  std::string sender_;
  std::string member_;
  bool answered_ = false;
};

// What an exported interface offers, for dispatch and introspection. Signatures are D-Bus's; names
// label each argument in the introspection data.
struct Method {
  std::string name;
  std::string in = {};
  std::vector<std::string> inNames = {};
  std::string out = {};
  std::vector<std::string> outNames = {};
  // Runs on the connection's thread, for callers of this user only (others are refused with
  // kAccessDenied before it runs). It may move the call away and answer it later, from anywhere; one it
  // leaves unanswered is answered with the error it throws, else kNoReply.
  std::function<void(Call&)> handler = {};
};
struct Signal {
  std::string name;
  std::string signature = {};
  std::vector<std::string> names = {};
};
struct Property {
  std::string name;
  std::string signature;
  std::function<void(Writer&)> get;  // writes one value of `signature`
  bool constant = false;             // never changes; otherwise PropertiesChanged tells of each change
};
struct Interface {
  std::string name;
  std::vector<Method> methods = {};
  std::vector<Signal> signals = {};
  std::vector<Property> properties = {};
};

// An export or a subscription: ends when destroyed. Must be destroyed on the connection's thread,
// before the connection.
class Registration {
 public:
  Registration();
  Registration(Registration&&) noexcept;
  Registration& operator=(Registration&&) noexcept;
  Registration(const Registration&) = delete;
  ~Registration();
  struct State;

 private:
  friend class Connection;
  explicit Registration(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

class Connection {
 public:
  using Clock = std::chrono::steady_clock;

  // The user's session bus (see above); none when there is none. `why`, when given, says why not.
  static std::unique_ptr<Connection> session(std::string* why = nullptr);
  // The bus at `address` ("unix:path=..."); throws Error when it cannot be reached.
  static std::unique_ptr<Connection> at(const std::string& address);
  // This thread's own connection to the session bus, opened on first use and again once it has closed
  // or $DBUS_SESSION_BUS_ADDRESS has changed; none when there is no session bus. For clients that make
  // blocking calls from whatever thread they are on.
  static Connection* sessionForThisThread();

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  std::string uniqueName();
  bool isOpen();

  // Calls a method and waits for its reply, at most `timeout`; throws Error for an error reply, a
  // timeout (kTimeout or kNoReply) or a lost bus. With `autoStart` false, a name nobody owns is not
  // started for the call (kServiceUnknown).
  Message call(std::string_view destination, std::string_view path, std::string_view interface,
               std::string_view member, const Fill& arguments, std::chrono::microseconds timeout,
               bool autoStart = true);
  // The same, processing this connection meanwhile (so its other callbacks may run while it waits): for a
  // client's own connection, when the error reply's arguments matter.
  Message callAndWait(std::string_view destination, std::string_view path, std::string_view interface,
                      std::string_view member, const Fill& arguments, std::chrono::microseconds timeout,
                      bool autoStart = true);
  // The same, answered later on this connection's thread: `done` gets the reply, or the error.
  void callAsync(std::string_view destination, std::string_view path, std::string_view interface,
                 std::string_view member, const Fill& arguments, std::chrono::microseconds timeout,
                 std::function<void(const Message*, const Error*)> done, bool autoStart = true);
  // Emits a signal from `path`; throws Error when it cannot be queued.
  void emit(std::string_view path, std::string_view interface, std::string_view member, const Fill& arguments);

  // Offers `interface` at `path` (several interfaces may share a path). Throws Error for a bad name or
  // signature, or an interface already exported there.
  Registration exportInterface(std::string path, Interface interface);
  // Tells listeners that `properties` of `interface` at `path` changed (PropertiesChanged).
  void emitPropertiesChanged(std::string_view path, std::string_view interface,
                             const std::vector<std::string>& properties);
  // Calls `handler` for each signal of `interface` (and `member`, when given), or of `sender` only. A
  // signal whose sender is seen to be a connection of another user is dropped; one whose sender has
  // already gone (a program that sends and ends) cannot be asked about and is taken, so a signal must
  // never be trusted for more than a hint (to look again). The subscription is in place when this
  // returns.
  Registration onSignal(std::string_view interface, std::optional<std::string_view> member,
                        std::function<void(const Message&)> handler,
                        std::optional<std::string_view> sender = std::nullopt);

  // Takes the well-known `name`; throws Error when the policy forbids it or another connection has it
  // (kNameTaken).
  void requestName(std::string_view name);
  void releaseName(std::string_view name);
  // The unique name owning `name`; none when nobody does.
  std::optional<std::string> ownerOf(std::string_view name);
  // Starts the activatable service `name` unless it already runs, and waits until it owns its name (at
  // most `timeout`); throws Error (kServiceUnknown when nothing provides it).
  void startService(std::string_view name, std::chrono::microseconds timeout);
  // The credentials of the connection `name` (a unique name, or the owner of a well-known one), asked of
  // the bus daemon; unique names are never reused, so their answers are kept. Throws Error.
  Credentials credentialsOf(const std::string& name);

  // For an event loop (see above).
  int descriptor();
  short events();
  int wakeDescriptor() const { return wake_; }
  // When `process` must run at the latest (a call's timeout); none: whenever something arrives.
  std::optional<Clock::time_point> deadline();
  // Handles everything pending: messages in and out, callbacks, work posted.
  void process();
  // Waits for something to handle, at most `timeout` (none: as long as it takes), then handles it.
  void waitAndProcess(std::optional<std::chrono::milliseconds> timeout);
  // Runs `work` on this connection's thread, from its next `process`. Any thread.
  void post(std::function<void()> work);
  // Sends everything queued.
  void flush();

  sd_bus* raw() const { return bus_; }

 private:
  explicit Connection(sd_bus* bus);
  friend class Call;
  friend struct Registration::State;
  struct Posted;
  void runPosted();
  // Sleeps until the socket or the posted work has something, at most `timeout` and the deadline.
  void waitForSomething(std::optional<std::chrono::milliseconds> timeout);
  bool sameUser(const std::string& sender);
  bool otherUser(const std::string& sender);

  sd_bus* bus_;
  int wake_ = -1;
  std::shared_ptr<Posted> posted_;  // work posted from other threads; outlives the connection
  struct Cache;
  std::unique_ptr<Cache> cache_;
};

}  // namespace bus
