// The raw names of an enum's values: one table per enum, written beside the enum, from which both
// directions of the conversion and the enum's JSON form come.
//
// An enum gets its table by declaring, in the enum's own namespace, a constexpr function `enumNames(E)`
// that returns a `fnd::EnumNames<E, N>` listing each value once with its raw name. The argument is only
// a tag; the function is found by argument-dependent lookup, so for an enum nested in a class it goes
// in the namespace around the class. Where the enum's values run without gaps, a `static_assert` on
// `enumNamesCover` right below the table checks that no value is missing:
//
//   enum class Mode { rule, global, direct };
//   constexpr fnd::EnumNames<Mode, 3> enumNames(Mode) {
//     return {{Mode::rule, "rule"}, {Mode::global, "global"}, {Mode::direct, "direct"}};
//   }
//   static_assert(fnd::enumNamesCover(Mode::rule, Mode::direct));
//
// (The compiler cannot see an enum's last value: an enumerator added after it moves that bound too.)
//
// Every table is checked where it is first used, at compile time: it lists as many rows as its size
// says, no value twice, no name twice and no empty name. Names are compared exactly (case and all);
// lookups scan the table, which is meant to be small.
//
// Thread safety: tables are constant data and the lookups pure functions; use them from any thread.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>

namespace fnd {

// One row of a table: a value and its raw name.
template <class E>
struct EnumName {
  E value{};
  std::string_view name{};
};

// The table of an enum's `N` raw names, in the order they are listed.
template <class E, std::size_t N>
class EnumNames {
  static_assert(std::is_enum_v<E>, "a names table is for an enum");
  static_assert(N > 0, "a names table lists at least one value");

 public:
  // Takes exactly `N` rows; any other count is a compile-time error in a constant expression (and
  // throws std::logic_error otherwise).
  constexpr EnumNames(std::initializer_list<EnumName<E>> rows) {
    if (rows.size() != N) throw std::logic_error("an enum names table lists another number of rows than its size");
    std::size_t i = 0;
    for (const EnumName<E>& row : rows) rows_[i++] = row;
  }

  static constexpr std::size_t size() { return N; }
  constexpr const EnumName<E>* begin() const { return rows_; }
  constexpr const EnumName<E>* end() const { return rows_ + N; }

  // True when no value is listed twice.
  constexpr bool valuesAreDistinct() const {
    for (std::size_t a = 0; a < N; ++a) {
      for (std::size_t b = a + 1; b < N; ++b) {
        if (rows_[a].value == rows_[b].value) return false;
      }
    }
    return true;
  }
  // True when every name is set and no two values share one.
  constexpr bool namesAreDistinct() const {
    for (std::size_t a = 0; a < N; ++a) {
      if (rows_[a].name.empty()) return false;
      for (std::size_t b = a + 1; b < N; ++b) {
        if (rows_[a].name == rows_[b].name) return false;
      }
    }
    return true;
  }

 private:
  EnumName<E> rows_[N]{};
};

// An enum whose names table `enumNames(E)` can be found.
template <class E>
concept NamedEnum = std::is_enum_v<E> && requires(E value) {
  enumNames(value);
};

namespace detail {

// The one table of `E`, checked once when first used.
template <NamedEnum E>
struct NamesOf {
  static constexpr auto table = enumNames(E{});
  static_assert(table.valuesAreDistinct(), "an enum names table lists a value twice");
  static_assert(table.namesAreDistinct(), "an enum names table gives two values one name, or a value none");
};

}  // namespace detail

// The table of `E`, to walk every value and name in the listed order.
template <NamedEnum E>
constexpr const auto& enumNameTable() {
  return detail::NamesOf<E>::table;
}

// The raw name of `value`; empty for a value the table does not list.
template <NamedEnum E>
constexpr std::string_view rawValue(E value) {
  for (const EnumName<E>& row : detail::NamesOf<E>::table) {
    if (row.value == value) return row.name;
  }
  return {};
}

// The value whose raw name is exactly `text`; none for any other text, the empty text included.
template <NamedEnum E>
constexpr std::optional<E> fromRawValue(std::string_view text) {
  for (const EnumName<E>& row : detail::NamesOf<E>::table) {
    if (row.name == text) return row.value;
  }
  return std::nullopt;
}

// True when the table of `E` lists exactly the values from `first` through `last`, each once: as many
// rows as the values in between, none outside them. For enums without gaps, in a `static_assert`
// beside the table.
template <NamedEnum E>
constexpr bool enumNamesCover(E first, E last) {
  using Underlying = std::underlying_type_t<E>;
  const auto low = static_cast<Underlying>(first);
  const auto high = static_cast<Underlying>(last);
  if (high < low) return false;
  const auto& table = detail::NamesOf<E>::table;
  if (static_cast<std::size_t>(high - low) + 1 != table.size()) return false;
  for (const EnumName<E>& row : table) {
    const auto value = static_cast<Underlying>(row.value);
    if (value < low || value > high) return false;
  }
  return true;  // distinct values, as many as there are in the range, all inside it: every one
}

}  // namespace fnd
