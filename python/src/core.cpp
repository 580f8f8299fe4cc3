// ovlen._core: the extension behind the Python package. It runs one request
// through an entry point of the module (the read, or the description of what
// a read would return) as a host call and hands the results to NumPy, the
// image without a copy. Slices, warnings and exceptions are the package's
// business (ovlen/__init__.py); this layer only reports what the call gave.
//
// Calls run with the GIL released, and calls from several threads run at
// once: the host keeps each thread's call apart, and each call has its own
// libtiff handle, host arrays and captured libtiff error. Nothing here is
// shared between calls.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "host/chain_view.h"
#include "host/host_call.h"
#include "host/request.h"
#include "python/src/size_guard.h"

extern "C" void vopFunction(int nlhs, zuArray* plhs[], int nrhs, const zuArray* prhs[]);
extern "C" void ovlenDescribeFunction(int nlhs, zuArray* plhs[], int nrhs, const zuArray* prhs[]);

namespace py = pybind11;

namespace {

struct TakenStorageDeleter {
  void operator()(void* data) const { zuReleaseTakenData(data); }
};
// Element storage taken over from a result array.
using TakenStorage = std::unique_ptr<void, TakenStorageDeleter>;

struct TakenArray {
  zuClassID classId = zuClassUnknown;
  std::vector<size_t> dims;
  TakenStorage storage;  // null for an array without elements
};

// An array copied out of a larger result.
struct CopiedArray {
  zuClassID classId = zuClassUnknown;
  std::vector<size_t> dims;
  std::vector<unsigned char> bytes;
};

struct CallOutcome {
  bool ok = false;
  HostMessage error;
  std::vector<HostMessage> warnings;
  TakenArray image;
  TakenArray colormap;
  double photo = std::numeric_limits<double>::quiet_NaN();
  bool halfFloats = false;    // the image's 16-bit samples are half floats
  bool imageInPlace = false;  // the image was read into the caller's memory
};

struct DescribeOutcome {
  bool ok = false;
  HostMessage error;
  std::vector<HostMessage> warnings;
  // The call's result, read through `chain`; the colormap of one directory.
  HostCallResult result;
  ChainView chain;
  std::vector<TakenArray> colormaps;
};

using Axis = std::tuple<double, double, double>;

bool takeArray(zuArray* array, TakenArray& taken) {
  taken.classId = zuGetClassID(array);
  const size_t* dims = array->get_dimensions();
  taken.dims.assign(dims, dims + zuGetNumberOfDimensions_730(array));
  taken.storage.reset(zuTakeData(array));
  return taken.storage || zuGetNumberOfElements(array) == 0;
}

double photoOf(const zuArray* info) {
  const zuArray* value = zuIsStruct(info) ? zuGetField_730(info, 0, "Photo") : nullptr;
  if (!zuIsNumeric(value) || zuIsEmpty(value)) return std::numeric_limits<double>::quiet_NaN();
  return zuGetScalar(value);
}

bool halfFloatsOf(const zuArray* info) {
  const zuArray* value = zuIsStruct(info) ? zuGetField_730(info, 0, "halfFloats") : nullptr;
  return value && zuGetClassID(value) == zuClassLogical && !zuIsEmpty(value) &&
         zuGetLogicals(value)[0];
}

// Whether Python has seen Ctrl-C since the call began, asked at most every
// 5 ms and first 5 ms into the call: the module asks between blocks, and
// each answer takes the GIL for a moment, which a short call on one of
// several Python threads would otherwise wait for once a call (eight
// threads reading 512 windows at once spent most of their time there). Python's SIGINT handler runs
// here (on the main thread; elsewhere nothing is ever pending); its KeyboardInterrupt is dropped,
// and raised again by the package for the call's "host:interrupted".
std::function<bool()> ctrlCPoll() {
  return [last = std::chrono::steady_clock::now()]() mutable {
    const auto now = std::chrono::steady_clock::now();
    if (now - last < std::chrono::milliseconds(5)) return false;
    last = now;
    py::gil_scoped_acquire locked;
    if (PyErr_CheckSignals() == 0) return false;
    PyErr_Clear();
    return true;
  };
}

// One call of an entry point of the module on this thread, with the GIL
// released. The caller looks at the result arrays on the same thread. A call
// without a memory limit runs under the guard against decompression bombs.
HostCallResult callModule(vopEntryPoint entry, const ReadRequest& request, int resultCount,
                          std::optional<size_t> memoryLimit,
                          const std::optional<ResultMemory>& resultMemory = std::nullopt) {
  ArrayPtr input = buildRequest(request);
  HostCallOptions options;
  options.resultMemory = resultMemory;
  options.resultCount = resultCount;
  options.warningSink = [](const HostMessage&) {};  // the package issues them
  if (memoryLimit) {
    options.memoryLimit = *memoryLimit;
  } else {
    options.allocationGuard = request.bytesLentData ? bytesSizeGuard(request.bytesLent)
                              : request.url.empty() ? sizeGuardFor(request.filename)
                                                    : urlSizeGuard();
  }
  options.interrupted = ctrlCPoll();
  return hostCall(entry, {input.get()}, options);
}

// One read of the module. Everything the host allocated for it is released
// before this returns, whatever happened; only the taken storage survives.
CallOutcome runRead(const ReadRequest& request, std::optional<size_t> memoryLimit,
                    const std::optional<ResultMemory>& resultMemory = std::nullopt) {
  CallOutcome out;
  try {
    HostCallResult result = callModule(vopFunction, request, 3, memoryLimit, resultMemory);
    out.warnings = std::move(result.warnings);
    if (!result.ok) {
      out.error = std::move(result.error);
      return out;
    }
    // An image read into the caller's memory is there already: nothing to take.
    out.imageInPlace = resultMemory && result.results.size() >= 3 && result.results[0] &&
                       zuGetData(result.results[0].get()) == resultMemory->data;
    if (result.results.size() < 3 || !result.results[0] || !result.results[1] ||
        (!out.imageInPlace && !takeArray(result.results[0].get(), out.image)) ||
        !takeArray(result.results[1].get(), out.colormap)) {
      out.error = {"host:missingResult", "The module did not return the image and its colormap."};
      return out;
    }
    out.photo = photoOf(result.results[2].get());
    out.halfFloats = halfFloatsOf(result.results[2].get());
    out.ok = true;
  } catch (const std::bad_alloc&) {
    out.error = {"host:outOfMemory", "Out of memory."};
  } catch (...) {
    out.error = {"host:requestFailed", "The request could not be passed to the module."};
  }
  return out;
}

// Directory k's colormap out of the chain's columns: its elements make a
// colormap's three columns; none is the empty double matrix a description
// of that directory alone gives.
CopiedArray colormapOf(const ChainField& colormap, size_t k) {
  const ChainValue v = chainFieldValue(colormap, k);
  CopiedArray copy;
  if (v.count == 0 || !v.data) {
    copy.classId = zuClassDouble;
    copy.dims = {0, 0};
    return copy;
  }
  copy.classId = v.classId;
  copy.dims = {v.count / 3, 3};
  const auto* bytes = static_cast<const unsigned char*>(v.data);
  copy.bytes.assign(bytes, bytes + v.count * zuElementSizeOfClass(v.classId));
  return copy;
}

// One call of the description entry point, released as runRead releases a
// read once the outcome goes; its directories are copied out one by one.
DescribeOutcome runDescribe(const ReadRequest& request, std::optional<size_t> memoryLimit) {
  DescribeOutcome out;
  try {
    HostCallResult result = callModule(ovlenDescribeFunction, request, 2, memoryLimit);
    out.warnings = std::move(result.warnings);
    if (!result.ok) {
      out.error = std::move(result.error);
      return out;
    }
    const zuArray* description = result.results.size() < 2 ? nullptr : result.results[0].get();
    zuArray* second = result.results.size() < 2 ? nullptr : result.results[1].get();
    const ChainView chain{description, request.chain ? second : nullptr};
    const size_t elements = chainLength(chain);
    if (!zuIsStruct(description) || elements == 0 || !second ||
        (request.chain && !zuIsStruct(second))) {
      out.error = {"host:missingResult",
                   "The module did not return the description and the colormap."};
      return out;
    }
    if (!request.chain) {
      out.colormaps.resize(1);
      if (!takeArray(second, out.colormaps[0])) {
        out.error = {"host:missingResult",
                     "The module did not return the description and the colormap."};
        return out;
      }
    }
    out.chain = chain;
    out.result = std::move(result);
    out.ok = true;
  } catch (const std::bad_alloc&) {
    out.error = {"host:outOfMemory", "Out of memory."};
  } catch (...) {
    out.error = {"host:requestFailed", "The request could not be passed to the module."};
  }
  return out;
}

// Message texts come from C and may hold any bytes (a file name quoted by
// libtiff); they are decoded as file names are.
py::str textOf(const std::string& text) {
  PyObject* s = PyUnicode_DecodeFSDefaultAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  if (!s) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

// The description's texts are the file's tag bytes, which should be ASCII
// and are often UTF-8 or Latin-1. They are decoded as UTF-8 with every byte
// that is not part of valid UTF-8 replaced by U+FFFD: the result is always a
// str that prints and encodes, at the cost of those bytes (the file still
// holds them).
py::str tagTextOf(const char* text, size_t size) {
  PyObject* s = PyUnicode_DecodeUTF8(size ? text : "", static_cast<Py_ssize_t>(size), "replace");
  if (!s) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

py::tuple messageOf(const HostMessage& m) {
  return py::make_tuple(textOf(m.id), textOf(m.message));
}

py::dtype dtypeOf(zuClassID classId) {
  switch (classId) {
    case zuClassLogical:
      return py::dtype::of<bool>();
    case zuClassInt8:
      return py::dtype::of<int8_t>();
    case zuClassUint8:
      return py::dtype::of<uint8_t>();
    case zuClassInt16:
      return py::dtype::of<int16_t>();
    case zuClassUint16:
      return py::dtype::of<uint16_t>();
    case zuClassInt32:
      return py::dtype::of<int32_t>();
    case zuClassUint32:
      return py::dtype::of<uint32_t>();
    case zuClassInt64:
      return py::dtype::of<int64_t>();
    case zuClassUint64:
      return py::dtype::of<uint64_t>();
    case zuClassSingle:
      return py::dtype::of<float>();
    case zuClassDouble:
      return py::dtype::of<double>();
    default:
      throw py::type_error(std::string("ovlen: the module returned an array of class ") +
                           zuClassName(classId));
  }
}

// The NumPy shape of a host array: its dimensions, column-major; for an
// image read row-major, whose dimensions are [planes, cols, rows] (or
// [planes, cols] for a single row), (rows, cols) or (rows, cols, planes)
// row-major.
struct NumpyLayout {
  std::vector<py::ssize_t> shape;
  std::vector<py::ssize_t> strides;
};

NumpyLayout columnMajorLayout(const std::vector<size_t>& dims, py::ssize_t itemsize) {
  NumpyLayout l;
  py::ssize_t stride = itemsize;
  for (size_t d : dims) {
    l.shape.push_back(static_cast<py::ssize_t>(d));
    l.strides.push_back(stride);
    stride *= static_cast<py::ssize_t>(d);
  }
  return l;
}

NumpyLayout rowMajorImageLayout(const std::vector<size_t>& dims, py::ssize_t itemsize) {
  const auto planes = static_cast<py::ssize_t>(dims[0]);
  const auto cols = static_cast<py::ssize_t>(dims[1]);
  const auto rows = static_cast<py::ssize_t>(dims.size() > 2 ? dims[2] : 1);
  NumpyLayout l;
  l.shape = {rows, cols};
  l.strides = {cols * planes * itemsize, planes * itemsize};
  if (planes != 1) {
    l.shape.push_back(planes);
    l.strides.push_back(itemsize);
  }
  return l;
}

// A NumPy array over the taken storage, which a capsule releases when the
// last view of the array goes away. Releasing taken storage touches no host
// state, so it needs no call.
py::array toNumpy(TakenArray& taken, bool rowMajorImage = false) {
  py::dtype dtype = dtypeOf(taken.classId);
  const NumpyLayout layout = rowMajorImage && taken.dims.size() >= 2
                                 ? rowMajorImageLayout(taken.dims, dtype.itemsize())
                                 : columnMajorLayout(taken.dims, dtype.itemsize());
  const std::vector<py::ssize_t>& shape = layout.shape;
  const std::vector<py::ssize_t>& strides = layout.strides;
  if (!taken.storage) return py::array(dtype, shape, strides);
  void* data = taken.storage.get();
  py::capsule owner(data, [](void* p) { zuReleaseTakenData(p); });
  taken.storage.release();  // the capsule owns it now
  return py::array(dtype, shape, strides, data, owner);
}

// A copy: NumPy copies the bytes into an array of its own.
py::array toNumpy(const CopiedArray& copied) {
  py::dtype dtype = dtypeOf(copied.classId);
  const NumpyLayout layout = columnMajorLayout(copied.dims, dtype.itemsize());
  if (copied.bytes.empty()) return py::array(dtype, layout.shape, layout.strides);
  return py::array(dtype, layout.shape, layout.strides, copied.bytes.data());
}

// The class of the host array NumPy's dtype views: half floats are read as
// their 16 bits.
zuClassID classOfDtype(const py::dtype& dtype) {
  if (dtype.kind() == 'f' && dtype.itemsize() == 2) return zuClassUint16;
  for (zuClassID c :
       {zuClassLogical, zuClassInt8, zuClassUint8, zuClassInt16, zuClassUint16, zuClassInt32,
        zuClassUint32, zuClassInt64, zuClassUint64, zuClassSingle, zuClassDouble}) {
    if (dtypeOf(c).is(dtype) || dtypeOf(c).equal(dtype)) return c;
  }
  return zuClassUnknown;
}

// The caller's array as the memory of the module's result: the class and
// dimensions the module makes it with, row-major [planes, cols, rows] or
// column-major (rows, cols, planes).
ResultMemory resultMemoryOf(py::array into, bool rowMajor) {
  ResultMemory m;
  m.data = into.mutable_data();
  m.classId = classOfDtype(into.dtype());
  std::vector<size_t> shape(into.shape(), into.shape() + into.ndim());
  while (shape.size() < 2) shape.push_back(1);
  if (rowMajor) {
    const size_t planes = shape.size() > 2 ? shape[2] : 1;
    m.dims = {planes, shape[1], shape[0]};
  } else {
    m.dims = shape;
  }
  return m;
}

// The file as the package names it: bytes, a path (the request's
// "filename"); str, a URL (its "url"); a memoryview of contiguous bytes,
// the file itself (its "bytes", lent to the module in place: `lent` holds
// the buffer for the call).
ReadRequest requestOf(const py::object& source, std::optional<double> index,
                      std::optional<double> offset, const std::optional<Axis>& rows,
                      const std::optional<Axis>& cols, std::unique_ptr<py::buffer_info>& lent) {
  ReadRequest request;
  if (py::isinstance<py::memoryview>(source)) {
    lent = std::make_unique<py::buffer_info>(py::reinterpret_borrow<py::buffer>(source).request());
    request.bytesLentData = static_cast<const uint8_t*>(lent->ptr);
    request.bytesLent = size_t(lent->size * lent->itemsize);
    static const uint8_t kNoBytes = 0;
    if (!request.bytesLentData) request.bytesLentData = &kNoBytes;
  } else if (py::isinstance<py::str>(source)) {
    request.url = source.cast<std::string>();
  } else {
    request.filename = source.cast<std::string>();
  }
  request.index = index;
  request.offset = offset;
  if (rows) request.rows = RegionAxis{std::get<0>(*rows), std::get<1>(*rows), std::get<2>(*rows)};
  if (cols) request.cols = RegionAxis{std::get<0>(*cols), std::get<1>(*cols), std::get<2>(*cols)};
  return request;
}

py::list warningsOf(const std::vector<HostMessage>& messages) {
  py::list warnings;
  for (const HostMessage& w : messages) warnings.append(messageOf(w));
  return warnings;
}

py::tuple readImage(const py::object& source, std::optional<double> index,
                    std::optional<double> offset, std::optional<Axis> rows,
                    std::optional<Axis> cols, std::optional<double> threads,
                    std::optional<std::string> order, bool storedBits,
                    std::optional<size_t> memoryLimit, std::optional<std::string> damaged,
                    const py::object& into) {
  std::unique_ptr<py::buffer_info> lent;
  ReadRequest request = requestOf(source, index, offset, rows, cols, lent);
  request.threads = threads;
  request.storedBits = storedBits;
  request.damaged = std::move(damaged);
  request.halfFloats = true;  // the read says how to view its samples: no describe first
  const bool rowMajor = order && *order == "C";
  request.order = std::move(order);

  std::optional<ResultMemory> memory;
  if (!into.is_none()) memory = resultMemoryOf(py::reinterpret_borrow<py::array>(into), rowMajor);
  CallOutcome out;
  {
    py::gil_scoped_release unlocked;
    out = runRead(request, memoryLimit, memory);
  }

  py::list warnings = warningsOf(out.warnings);
  if (!out.ok) {
    return py::make_tuple(messageOf(out.error), warnings, py::none(), py::none(), 0.0, false);
  }
  py::object image = out.imageInPlace ? into : py::object(toNumpy(out.image, rowMajor));
  py::array colormap = toNumpy(out.colormap);
  return py::make_tuple(py::none(), warnings, image, colormap, out.photo, out.halfFloats);
}

// A field of the description as the call's result holds it, looked up once
// for every directory of a chain, with its name as the key of every
// directory's dict; a struct field (the region) as its elements' fields.
struct DescriptionField {
  py::str key;
  ChainField value;
  bool isStruct = false;
  std::vector<std::vector<std::pair<py::str, ChainField>>> elements;
};

// The description's fields, in its order, without "colormap".
std::vector<DescriptionField> descriptionFieldsOf(const ChainView& chain) {
  std::vector<DescriptionField> fields;
  const int count = zuGetNumberOfFields(chain.columns);
  for (int n = 0; n < count; ++n) {
    const char* name = zuGetFieldNameByNumber(chain.columns, n);
    if (!name || std::strcmp(name, "colormap") == 0) continue;
    DescriptionField f;
    f.key = py::str(name);
    f.value = chainField(chain, name);
    const zuArray* s = zuGetField_730(chain.columns, 0, name);
    f.isStruct = zuIsStruct(s);
    if (f.isStruct) {
      f.elements.resize(zuGetNumberOfElements(s));
      for (size_t e = 0; e < f.elements.size(); ++e) {
        for (int m = 0; m < zuGetNumberOfFields(s); ++m) {
          const char* field = zuGetFieldNameByNumber(s, m);
          f.elements[e].emplace_back(
              py::str(field ? field : ""),
              field ? chainStructField(chain, name, e, field) : ChainField{});
        }
      }
    }
    fields.push_back(std::move(f));
  }
  return fields;
}

// The region of directory k: a tuple of its elements' fields, numbers only;
// nothing for a field that is not a struct of numbers.
py::object structValueAt(const DescriptionField& f, size_t k) {
  py::tuple elements(f.elements.size());
  for (size_t e = 0; e < f.elements.size(); ++e) {
    py::dict element;
    for (const auto& [key, field] : f.elements[e]) {
      const ChainValue v = chainFieldValue(field, k);
      if (v.count != 1 || !zuIsNumeric(field.column)) return py::object();
      element[key] = py::float_(chainNumberOf(v));
    }
    elements[e] = std::move(element);
  }
  return std::move(elements);
}

// Directory k's value of a field: a text as its text, a logical or numeric
// scalar as its value, any other double array as a list of its elements (a
// 1 × 1 list comes as its one number), a struct of numeric scalars as its
// elements' fields; nothing for anything else.
py::object fieldValueAt(const DescriptionField& f, size_t k) {
  if (f.isStruct) return structValueAt(f, k);
  const ChainValue v = chainFieldValue(f.value, k);
  if (v.classId == zuClassChar) {
    return tagTextOf(static_cast<const char*>(v.data), v.data ? v.count : 0);
  }
  if (v.classId == zuClassLogical && v.count != 0) {
    return py::bool_(*static_cast<const bool*>(v.data));
  }
  if (v.classId < zuClassDouble || v.classId > zuClassUint64) return py::object();
  if (v.count == 1) return py::float_(chainNumberOf(v));
  if (v.classId != zuClassDouble) return py::object();
  const auto* data = static_cast<const double*>(v.data);
  py::list row(v.count);
  for (size_t i = 0; i < v.count; ++i) row[i] = py::float_(data[i]);
  return std::move(row);
}

py::dict fieldsAt(const std::vector<DescriptionField>& fields, size_t k) {
  py::dict out;
  for (const DescriptionField& f : fields) {
    py::object value = fieldValueAt(f, k);
    if (value) out[f.key] = std::move(value);
  }
  return out;
}

// A chain's result with its fields looked up once, shared by the two
// sequences of its descriptions and colormaps and released with the last.
struct DescribedChain {
  DescribeOutcome out;
  size_t length = 0;
  std::vector<DescriptionField> fields;
  ChainField colormap;
};

// A chain's descriptions (or their colormaps) as a sequence whose elements
// are made when asked for, one directory at a time: the chain's result is a
// few hundred bytes a directory, a dict of its forty fields some thousands.
struct ChainSequence {
  std::shared_ptr<DescribedChain> chain;
  bool colormaps = false;

  size_t size() const { return chain->length; }
  py::object at(py::ssize_t k) {
    const auto n = static_cast<py::ssize_t>(size());
    if (k < 0) k += n;
    if (k < 0 || k >= n) throw py::index_error("no such directory in the chain");
    const size_t e = static_cast<size_t>(k);
    if (colormaps) return toNumpy(colormapOf(chain->colormap, e));
    return fieldsAt(chain->fields, e);
  }
};

py::tuple describeImage(const py::object& source, std::optional<double> index,
                        std::optional<double> offset, std::optional<Axis> rows,
                        std::optional<Axis> cols, bool countDirectories, bool chain,
                        bool storedBits, std::optional<size_t> memoryLimit) {
  std::unique_ptr<py::buffer_info> lent;
  ReadRequest request = requestOf(source, index, offset, rows, cols, lent);
  request.countDirectories = countDirectories;
  request.chain = chain;
  request.storedBits = storedBits;
  DescribeOutcome out;
  {
    py::gil_scoped_release unlocked;
    out = runDescribe(request, memoryLimit);
  }
  py::list warnings = warningsOf(out.warnings);
  if (!out.ok) return py::make_tuple(messageOf(out.error), warnings, py::none(), py::none());
  if (!chain) {
    return py::make_tuple(py::none(), warnings, fieldsAt(descriptionFieldsOf(out.chain), 0),
                          toNumpy(out.colormaps[0]));
  }
  auto described = std::make_shared<DescribedChain>();
  described->out = std::move(out);
  const ChainView& view = described->out.chain;
  described->length = chainLength(view);
  described->fields = descriptionFieldsOf(view);
  described->colormap = chainField(view, "colormap");
  return py::make_tuple(py::none(), warnings, ChainSequence{described, false},
                        ChainSequence{described, true});
}

size_t liveHostArrays() {
  return hostStats().liveArrays;
}

std::optional<std::string> guardReasonOf(uint64_t bytes, std::optional<uint64_t> fileBytes,
                                         bool againstMemory) {
  return guardReason(bytes, fileBytes, againstMemory);
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The module's entry point, called as a host calls it. Use the package ovlen instead.";
  m.def(
      "read", &readImage, py::arg("source"), py::arg("index"), py::arg("offset"), py::arg("rows"),
      py::arg("cols"), py::arg("threads") = py::none(), py::arg("order") = py::none(),
      py::arg("stored_bits") = false, py::arg("memory_limit") = py::none(),
      py::arg("damaged") = py::none(), py::arg("into") = py::none(),
      "read(source: bytes or str, index, offset, rows, cols, threads=None, order=None, "
      "stored_bits=False, memory_limit=None, damaged=None, into=None) -> (error, warnings, image, "
      "colormap, photo, half_floats)\n\n"
      "One call of the module. source is the file: bytes a path (the request's "
      "\"filename\"), str an http:// or https:// URL (its \"url\"). index and offset are floats "
      "or None; rows and cols are "
      "(start, incr, stop) tuples of floats or None; threads is the request's \"threads\" "
      "as a float (0: every online CPU), or None to leave the field out; order is the "
      "request's \"order\" (\"C\": the image comes row-major, shaped (rows, cols[, planes])), "
      "or None to leave it out; stored_bits true sets the request's \"storedbits\" (the "
      "samples in the class and with the values the whole-image read gives them), false "
      "leaves it out. memory_limit is the host's limit on the call's memory in bytes; None "
      "runs the call under the guard against decompression bombs instead (a size larger "
      "than the machine's memory, or than 1 GiB and 1000 times the file's bytes (a "
      "URL's are not known: the machine's memory alone), is "
      "refused with \"ovlen:resultTooLarge\" before it is allocated). error is None or "
      "(identifier, message); warnings is a list of (identifier, message) in the order they "
      "were issued; image and colormap are None after an error. half_floats says whether the "
      "image's 16-bit integers are the bits of half floats (the read's info \"halfFloats\").");
  py::class_<ChainSequence>(m, "ChainSequence")
      .def("__len__", &ChainSequence::size)
      .def("__getitem__", &ChainSequence::at);
  m.def("describe", &describeImage, py::arg("source"), py::arg("index"), py::arg("offset"),
        py::arg("rows"), py::arg("cols"), py::arg("count_directories") = true,
        py::arg("chain") = false, py::arg("stored_bits") = false,
        py::arg("memory_limit") = py::none(),
        "describe(source: bytes or str, index, offset, rows, cols, count_directories=True, "
        "chain=False, stored_bits=False, memory_limit=None) -> (error, warnings, fields, "
        "colormap)\n\n"
        "One call of the module's description entry point: what a read of the same request "
        "returns, without reading pixels. source, index, offset, rows, cols and stored_bits are as "
        "for "
        "read, and so is memory_limit. fields is a dict of the description's fields under the "
        "module's names: floats, "
        "bools and "
        "strs (texts decoded as UTF-8, invalid bytes replaced by U+FFFD), lists of floats for the "
        "rows of numbers (\"subifdOffsets\", \"extraSamples\"; a row of one number as that "
        "float), and for \"region\" a (rows, columns) tuple of dicts of \"start\", \"incr\" "
        "and \"stop\". Without count_directories its \"directories\" is NaN, and the file's "
        "directory chain is not walked. With chain, fields and colormap are sequences "
        "(len and indexing), one element for each directory from the selected one to the end "
        "of its chain, read in one pass; each element is made when it is asked for. error and "
        "warnings are as for read; fields and colormap are None after an "
        "error.");
  m.def("guard_reason", &guardReasonOf, py::arg("bytes"), py::arg("file_bytes"),
        py::arg("against_memory"),
        "guard_reason(bytes, file_bytes, against_memory) -> str or None\n\n"
        "Why the guard against decompression bombs refuses bytes taken from a file of "
        "file_bytes (\"more than ...\"), or None. With against_memory false only the ratio "
        "to the file counts, not the machine's memory; file_bytes None (a URL's size, not "
        "known before its read) leaves the ratio out.");
  m.attr("GUARD_RATIO") = kGuardRatio;
  m.attr("GUARD_FLOOR_BYTES") = kGuardFloorBytes;
  m.def("live_host_arrays", &liveHostArrays,
        "The number of host arrays alive in the process (0 when no call runs).");
}
