// An item provider: one shared item (a file, a link, a text, ...) offered in one or more representations,
// each named by a uniform type identifier, which the receiving side loads asynchronously.
//
// The sending side registers representations; the order of registration is the order of preference.
// Registering an identifier that is already registered changes nothing: the first registration stays.
// The receiving side asks which identifiers are there, whether one conforms to a type it wants, and loads
// a URL or a file. Each load calls its completion exactly once, with a value or with an error, on a
// thread the layer starts for that load (a worker of the shared executor when no thread can be started):
// never the caller's thread and never the main thread. A completion that throws is reported on stderr.
// Loads run on a snapshot of the representations, so a provider may go away while they run.
//
// Loading a URL gives an object of the URL class, as the platform's URL class reads one: the first
// representation that conforms to "public.url" (a registered URL, or data holding a URL's text); failing
// that, the first UTF-8 plain text, when the whole text is one absolute URL (a scheme, then the rest,
// nothing around it). Data under a URL type that holds no absolute URL fails with the item provider
// error `unexpectedValueClass`; anything else with `unavailableCoercion`.
//
// Loading a file representation for a type takes the first representation whose identifier conforms to
// that type and writes it (the data's bytes, the text's UTF-8 bytes, a URL's absolute text, or a copy of a
// registered regular file) as a new file in a fresh folder of the user's private temporary directory
// (`fnd::temporaryDirectory`). The completion gets the file's URL; the file and its folder are removed
// when the completion returns, so whatever is to be kept must be copied inside it. No conforming
// representation fails with `itemUnavailable`; a registered file that is missing fails with the Cocoa
// error `fileReadNoSuchFile`, other file system failures with their POSIX error.
//
// Thread safety: every operation may be called from any thread at any time; share a provider through
// `std::shared_ptr`.
#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <Foundation/Error.h>
#include <Foundation/Executor.h>
#include <Foundation/Mutex.h>
#include <Foundation/URL.h>

namespace ak {

namespace detail {
struct ItemRepresentation;
}

inline constexpr const char* kItemProviderErrorDomain = "NSItemProviderErrorDomain";

enum class ItemProviderErrorCode : long {
  itemUnavailable = -1000,       // nothing registered conforms to the requested type
  unexpectedValueClass = -1100,  // a representation holds something that is not what was asked for
  unavailableCoercion = -1200,   // nothing can be turned into the requested class
};

class ItemProvider {
 public:
  using URLCompletion = std::function<void(std::optional<fnd::URL> url, std::optional<fnd::Error> error)>;
  using FileCompletion = std::function<void(std::optional<fnd::URL> file, std::optional<fnd::Error> error)>;

  ItemProvider();
  ~ItemProvider();
  ItemProvider(const ItemProvider&) = delete;
  ItemProvider& operator=(const ItemProvider&) = delete;

  // Sending side.

  // Registers the URL as "public.url", preceded by "public.file-url" when it is a file URL, as the
  // platform's URL object offers itself.
  void registerURL(const fnd::URL& url);
  // Registers the text as "public.utf8-plain-text".
  void registerText(std::string text);
  // Registers bytes under `typeIdentifier`.
  void registerData(std::string typeIdentifier, std::vector<std::uint8_t> bytes);
  // Registers the file at `fileURL` under `typeIdentifier`; it is read when a file representation is
  // loaded. Throws std::invalid_argument when `fileURL` is not a file URL.
  void registerFile(std::string typeIdentifier, fnd::URL fileURL);

  // Receiving side.

  // The registered identifiers, in registration order.
  std::vector<std::string> registeredTypeIdentifiers() const;
  // True when a registered identifier conforms to `typeIdentifier` (see `ak::conforms`).
  bool hasItemConformingTo(std::string_view typeIdentifier) const;

  // Loads the item as a URL (see above).
  void loadURL(URLCompletion completion) const;
  // The same as a future; `get` throws fnd::ErrorException with the error.
  fnd::Future<fnd::URL> loadURL() const;

  // Writes the representation for `typeIdentifier` to a temporary file and hands it to `completion`
  // (see above).
  void loadFileRepresentation(std::string typeIdentifier, FileCompletion completion) const;
  // The same for a function of the file: the future holds what `use(file)` returned, or what it threw,
  // or fnd::ErrorException with the load's error; it is ready once the temporary file is gone.
  template <class F>
  requires std::invocable<F&, const fnd::URL&>
  auto loadFileRepresentation(std::string typeIdentifier, F&& use) const
      -> fnd::Future<std::invoke_result_t<F&, const fnd::URL&>>;

 private:
  using Snapshot = std::vector<std::shared_ptr<const detail::ItemRepresentation>>;

  void add(std::shared_ptr<const detail::ItemRepresentation> representation) EXCLUDES(mutex_);
  Snapshot snapshot() const EXCLUDES(mutex_);
  // `finished` runs on the load's thread after the completion has returned and the file is gone.
  void loadFile(std::string typeIdentifier, FileCompletion completion, std::function<void()> finished) const;

  mutable fnd::Mutex mutex_;
  Snapshot representations_ GUARDED_BY(mutex_);
};

template <class F>
requires std::invocable<F&, const fnd::URL&>
auto ItemProvider::loadFileRepresentation(std::string typeIdentifier, F&& use) const
    -> fnd::Future<std::invoke_result_t<F&, const fnd::URL&>> {
  using R = std::invoke_result_t<F&, const fnd::URL&>;
  struct State {
    std::promise<R> promise;
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
    std::exception_ptr failure;
  };
  auto state = std::make_shared<State>();
  auto fn = std::make_shared<std::decay_t<F>>(std::forward<F>(use));
  fnd::Future<R> result(state->promise.get_future());
  loadFile(
      std::move(typeIdentifier),
      [state, fn](std::optional<fnd::URL> file, std::optional<fnd::Error> error) {
        try {
          if (!file) {
            throw fnd::ErrorException(
                error.value_or(fnd::Error{.domain = kItemProviderErrorDomain,
                                          .code = static_cast<long>(ItemProviderErrorCode::itemUnavailable)}));
          }
          if constexpr (std::is_void_v<R>) {
            (*fn)(*file);
            state->value = true;
          } else {
            state->value.emplace((*fn)(*file));
          }
        } catch (...) {
          state->failure = std::current_exception();
        }
      },
      [state] {
        if (state->failure) {
          state->promise.set_exception(state->failure);
        } else if constexpr (std::is_void_v<R>) {
          state->promise.set_value();
        } else {
          state->promise.set_value(std::move(*state->value));
        }
      });
  return result;
}

}  // namespace ak
