// Argument checks shared by the host entries. Each raises a torch check failure whose
// message begins with the argument's name. An entry states its arguments once, as a table
// of what each must be (check_arguments below), and one checker runs the documented order.
#pragma once

#include <ATen/core/Tensor.h>
#include <c10/util/Exception.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "kernel_device.h"

namespace polyvane {

inline void check_device_and_layout(const at::Tensor& t, const char* name) {
  TORCH_CHECK(on_kernel_device(t), name, " must be a CUDA tensor");
  TORCH_CHECK(t.is_contiguous(), name, " must be contiguous");
}

inline void check_float32(const at::Tensor& t, const char* name) {
  TORCH_CHECK(t.scalar_type() == at::kFloat, name, " must be float32");
}

inline void check_int64(const at::Tensor& t, const char* name) {
  TORCH_CHECK(t.scalar_type() == at::kLong, name, " must be int64");
}

inline void check_int32(const at::Tensor& t, const char* name) {
  TORCH_CHECK(t.scalar_type() == at::kInt, name, " must be int32, got ", t.scalar_type());
}

inline void check_faces_int32(const at::Tensor& faces) {
  TORCH_CHECK(faces.scalar_type() == at::kInt, "faces must be int32, got ", faces.scalar_type());
}

// n packed rows of `width` values, n being the leading size: shape [n, width] (or any
// shape whose trailing sizes hold exactly `width` elements, such as [n, width, 1] or
// [n, 3, 3] for width 9), checked whatever n is, zero included.
inline void check_rows(const at::Tensor& t, const char* name, int64_t width) {
  int64_t row = 1;
  for (int64_t d = 1; d < t.dim(); ++d) row *= t.size(d);
  TORCH_CHECK(t.dim() >= 2 && row == width, name, " must have shape [n, ", width, "], got ",
              t.sizes());
}

// Every tensor of a call on the device whose kernels run it (that of the results): a
// kernel handed another GPU's pointers would fault there instead of raising here.
inline void check_same_device(const at::Tensor& t, const char* name, const at::Tensor& anchor,
                              const char* anchor_name) {
  TORCH_CHECK(t.device() == anchor.device(), name, " must be on the same device as ",
              anchor_name, " (", anchor.device(), "), got ", t.device());
}

// Leading sizes are narrowed to int32 counts; refuse what does not fit rather than wrap,
// in the count or in the offsets of rows of `row_width` values.
inline int32_t count_of(const at::Tensor& t, const char* name, int64_t row_width = 3) {
  const int64_t n = t.size(0);
  TORCH_CHECK(n <= std::numeric_limits<int32_t>::max() / row_width, name, " has ", n,
              " rows, more than 32-bit row offsets can address");
  return static_cast<int32_t>(n);
}

// What an entry asks of one argument's elements.
enum class Element { kFloat32, kInt64, kInt32, kFaces };  // kFaces: int32, as kInt32

// What an entry asks of one argument's shape, and of its rows against another argument's.
struct Shape {
  enum class Form { kRows, kExact, kVector };
  enum class Rows { kAny, kAtLeast, kSame, kNamedInShape };

  Form form = Form::kRows;
  int64_t width = 3;                // kRows: values per row (check_rows); kExact: floats per row
  std::array<int64_t, 2> trailing{};  // kExact: the trailing sizes (trailing_dims of them)
  int trailing_dims = 0;
  const char* text = nullptr;       // kExact: the shape as the message spells it
  bool narrowed = true;             // the row count must fit 32-bit offsets (offset_words)
  Rows rows = Rows::kAny;           // against the rows of argument `of`
  int of = -1;
  int64_t max_rows = -1;            // at most this many rows (one launch's reach), when >= 0
  int64_t offset_words = 0;         // values per row in those offsets (0: 3 for kRows, else width)

  // n rows of `width` values, n the leading size (any trailing sizes holding `width`).
  static constexpr Shape rows_of(int64_t width) { return Shape{Form::kRows, width}; }
  // Exactly [n, a] or [n, a, b], spelt `text` in the message; rows of a * b floats.
  static constexpr Shape exactly(const char* text, int64_t a, int64_t b = 0) {
    Shape s{Form::kExact, b > 0 ? a * b : a, {a, b}, b > 0 ? 2 : 1, text};
    return s;
  }
  static constexpr Shape vector() {
    Shape s{Form::kVector, 1};
    s.narrowed = false;
    return s;
  }
  constexpr Shape at_least_rows_of(int other) const { return with(Rows::kAtLeast, other); }
  constexpr Shape same_rows_as(int other) const { return with(Rows::kSame, other); }
  // kExact shapes whose text names the other argument's rows ("[T, 3], T the rows of ...").
  constexpr Shape rows_named_in_shape(int other) const { return with(Rows::kNamedInShape, other); }
  // Rows whose offsets a kernel takes in units of `words` values (3 unless said).
  constexpr Shape within_offsets_of(int64_t words) const {
    Shape s = *this;
    s.offset_words = words;
    return s;
  }
  constexpr Shape unnarrowed() const {
    Shape s = *this;
    s.narrowed = false;
    return s;
  }
  constexpr Shape at_most(int64_t rows) const {
    Shape s = *this;
    s.max_rows = rows;
    return s;
  }

 private:
  constexpr Shape with(Rows relation, int other) const {
    Shape s = *this;
    s.rows = relation;
    s.of = other;
    return s;
  }
};

// One tensor argument of an entry: what its checks ask of it.
struct TensorArgument {
  const at::Tensor& tensor;
  const char* name;
  Element element;
  Shape shape;
  // Its leading size is read before any shape is checked, so that a tensor without
  // dimensions fails with the tensor library's own error, as documented for that argument.
  bool leading_size_read_first = false;
};

namespace detail {

inline void check_element(const TensorArgument& a) {
  switch (a.element) {
    case Element::kFloat32:
      check_float32(a.tensor, a.name);
      break;
    case Element::kInt64:
      check_int64(a.tensor, a.name);
      break;
    case Element::kInt32:
      check_int32(a.tensor, a.name);
      break;
    case Element::kFaces:
      check_faces_int32(a.tensor);
      break;
  }
}

inline void check_shape(const TensorArgument& a, const TensorArgument* args) {
  const at::Tensor& t = a.tensor;
  const Shape& s = a.shape;
  const TensorArgument* other = s.of >= 0 ? &args[s.of] : nullptr;
  switch (s.form) {
    case Shape::Form::kRows:
      check_rows(t, a.name, s.width);
      break;
    case Shape::Form::kExact: {
      const c10::IntArrayRef trailing(s.trailing.data(), s.trailing_dims);
      const bool rows_fit = s.rows != Shape::Rows::kNamedInShape || t.size(0) == other->tensor.size(0);
      TORCH_CHECK(t.dim() == s.trailing_dims + 1 && t.sizes().slice(1).equals(trailing) && rows_fit,
                  a.name, " must have shape ", s.text, ", got ", t.sizes());
      break;
    }
    case Shape::Form::kVector:
      TORCH_CHECK(t.dim() == 1, a.name, " must have shape [n], got ", t.sizes());
      break;
  }
  if (s.narrowed) {
    const int64_t words = s.offset_words > 0                 ? s.offset_words
                          : s.form == Shape::Form::kExact ? s.width
                                                          : 3;
    count_of(t, a.name, words);
  }
  if (s.rows == Shape::Rows::kAtLeast) {
    TORCH_CHECK(t.size(0) >= other->tensor.size(0), a.name, " must have at least as many rows as ",
                other->name, " (", other->tensor.size(0), "), got ", t.size(0));
  } else if (s.rows == Shape::Rows::kSame) {
    TORCH_CHECK(t.size(0) == other->tensor.size(0), a.name, " must have as many rows as ",
                other->name, " (", other->tensor.size(0), "), got ", t.size(0));
  }
  TORCH_CHECK(s.max_rows < 0 || t.size(0) <= s.max_rows, a.name, " has ", t.size(0),
              " rows, more than one launch covers (", s.max_rows, ")");
}

}  // namespace detail

// Every check of an entry's tensor arguments, in the one documented order: each argument's
// device and layout; each one's element type; the leading sizes read first; each one's shape
// (and rows against the argument its shape names); then each on the device of args[anchor],
// whose device the results take. The first failure raises; nothing is allocated before.
// Returns each argument's leading size.
template <size_t N>
std::array<int64_t, N> check_arguments(const TensorArgument (&args)[N], size_t anchor) {
  for (const TensorArgument& a : args) check_device_and_layout(a.tensor, a.name);
  for (const TensorArgument& a : args) detail::check_element(a);
  for (const TensorArgument& a : args) {
    if (a.leading_size_read_first) static_cast<void>(a.tensor.size(0));
  }
  for (const TensorArgument& a : args) detail::check_shape(a, args);
  std::array<int64_t, N> rows{};
  for (size_t i = 0; i < N; ++i) {
    if (i != anchor) {
      check_same_device(args[i].tensor, args[i].name, args[anchor].tensor, args[anchor].name);
    }
    rows[i] = args[i].tensor.size(0);
  }
  return rows;
}

}  // namespace polyvane
