// The Python module's extension, _korvelin: the library's interface (<korvelin/korvelin.hpp>)
// as Python functions and read-only record classes. The package korvelin around it adds paths
// and type stubs.

#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <korvelin/korvelin.hpp>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace py = pybind11;
namespace k = korvelin::api;

namespace {

// Text from a disc or a listing as Python text. Names on discs and in paths are bytes in no
// known encoding: a byte that is no UTF-8 becomes a lone surrogate, as os.fsdecode makes it,
// so that the text goes back to the same bytes (with_surrogates()) and never fails to decode.
py::str surrogate_text(std::string_view bytes) {
    // A lone byte 0xE9 becomes U+DCE9, while valid UTF-8 decodes as usual. The length is passed
    // along, so a zero byte does not end the text.
    PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<py::ssize_t>(bytes.size()),
                                          "surrogateescape");
    // Null means that Python's error indicator is already set; error_already_set carries that
    // error on as a C++ exception.
    if (!text) throw py::error_already_set();
    // The call returned a new reference, which is taken over here; borrowing it instead would leak
    // the text.
    return py::reinterpret_steal<py::str>(text);
}

// The way back from surrogate_text(): U+DCE9 becomes the byte 0xE9 again. Surrogates outside
// U+DC80 to U+DCFF stand for no byte and raise Python's UnicodeEncodeError.
std::string with_surrogates(const py::str& text) {
    const py::object bytes = py::reinterpret_steal<py::object>(
        PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogateescape"));
    if (!bytes) throw py::error_already_set();
    return bytes.cast<std::string>();
}

// Keeps a missing text apart from an empty one: nullopt reaches Python as None.
std::optional<py::str> optional_text(const std::optional<std::string>& bytes) {
    if (!bytes) return std::nullopt;
    return surrogate_text(*bytes);
}

// The bytes of any object with the buffer protocol (bytes, bytearray, memoryview, mmap, array),
// looked at where they are: the buffer stays exported, and so unchanged in size, while this
// holds it. A strided view (memoryview(data)[::2], [::-1]) is refused: its items are not the
// bytes from its first one on.
class Bytes {
  public:
    explicit Bytes(const py::buffer& object)
        : info_(std::make_unique<py::buffer_info>(object.request())) {
        // info_ is already built at this point, so the throw destroys it and ends the export of
        // the refused buffer.
        if (!contiguous()) throw py::value_error("the data must be a contiguous buffer of bytes");
    }
    std::span<const std::uint8_t> span() const {
        // The size counts items, not bytes: an array of three 4-byte items gives a span of 12
        // bytes.
        return {static_cast<const std::uint8_t*>(info_->ptr),
                static_cast<std::size_t>(info_->size * info_->itemsize)};
    }

  private:
    // Walks the dimensions from last to first, expecting the strides of a gapless row-major
    // layout. For 2 by 3 items of 4 bytes, the last stride must be 4 and the first 4 * 3 = 12. A
    // view of bytes with [::2] has stride 2 where 1 is expected, and [::-1] has -1, so both are
    // refused. A buffer without dimensions passes, as there is nothing to compare.
    bool contiguous() const {
        py::ssize_t expected = info_->itemsize;
        for (py::ssize_t d = info_->ndim; d-- > 0;) {
            if (info_->strides[static_cast<std::size_t>(d)] != expected) return false;
            expected *= info_->shape[static_cast<std::size_t>(d)];
        }
        return true;
    }
    // Sole ownership lets a Bytes be moved, as happens when an iterator is handed to Python, but
    // not copied, so the buffer is released once.
    std::unique_ptr<py::buffer_info> info_;
};

// Iterates the records of a buffer's words, decoding each when it is asked for.
class InstructionIterator {
  public:
    InstructionIterator(const py::buffer& data, std::int64_t address)
        : owner_(data), bytes_(data), address_(address) {}

    k::Instruction next() {
        const auto code = bytes_.span();
        // One to three bytes left at the end are not decoded: 10 bytes give the words at 0 and 4,
        // then 8 + 4 > 10 stops. at_ stays where it is, so further calls stop again.
        if (at_ + 4 > code.size()) throw py::stop_iteration();
        const std::uint8_t* p = code.data() + at_;
        // Putting the word together byte by byte reads it as little-endian on any host and needs
        // no alignment of the buffer: 08 00 E0 03 gives 0x03E00008. The bytes are widened to
        // unsigned first, so that a set top bit can be shifted by 24 without overflowing an int.
        const std::uint32_t word = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                   std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
        // Added in unsigned arithmetic, where passing the largest value wraps instead of being
        // undefined. From address 0x80010000, the third word is decoded at 0x80010008.
        const auto pc = static_cast<std::int64_t>(static_cast<std::uint64_t>(address_) + at_);
        at_ += 4;
        return k::decode(word, pc);
    }

  private:
    // Declared before bytes_, so it is destroyed after it: the buffer is released while the object
    // that exports it still lives.
    py::object owner_;  // keeps the data alive for as long as its buffer is looked at
    Bytes bytes_;
    std::int64_t address_;
    std::size_t at_ = 0;
};

// Names are matched exactly, case included. Any other name leaves as py::value_error, which Python
// sees as a ValueError.
k::Form form_named(const std::string& name) {
    if (name == "plain") return k::Form::plain;
    if (name == "psig") return k::Form::psig;
    if (name == "words") return k::Form::words;
    if (name == "asm" || name == "assembler") return k::Form::assembler;
    throw py::value_error("form must be 'plain', 'psig', 'words' or 'asm', not '" + name + "'");
}

// A listing's settings as Python gives them: (name, value, text or None) tuples.
using GivenSettings = std::vector<std::tuple<std::string, std::string, std::optional<std::string>>>;

// The library's settings, pointing into the given ones.
std::vector<k::Setting> settings_of(const GivenSettings& given) {
    // The settings look into the strings of given, so given must outlive them and stay unchanged.
    // The loop binds by reference for the same reason: views into a copied tuple would dangle
    // after each pass.
    std::vector<k::Setting> settings;
    for (const auto& [name, value, text] : given)
        settings.push_back(
            {name, value, text ? std::optional<std::string_view>(*text) : std::nullopt});
    return settings;
}

py::str listed(const py::buffer& data, std::int64_t address, bool whole_file,
               const GivenSettings& given) {
    // The buffer request and its checks are Python calls, so they come before the lock is released
    // below.
    const Bytes bytes(data);
    const std::vector<k::Setting> settings = settings_of(given);
    std::string out;
    {
        // The listing is made without the interpreter's lock: the buffer stays exported
        // meanwhile.
        const py::gil_scoped_release unlocked;
        // The callback runs without the lock, so it may touch no Python object; it appends to a
        // C++ string. If list_with throws, leaving the block takes the lock back before the
        // exception is translated.
        k::list_with(bytes.span(), address, whole_file, settings,
                     [&](std::string_view piece) { out += piece; });
    }
    // Making the Python text needs the lock again, which the end of the block above has restored.
    return surrogate_text(out);
}

// Registers show by name, and a memory operand as offset and base, such as "<Operand 16(sp)>".
// Immediates, targets and codes fall to the default and show as decimal numbers.
std::string operand_repr(const k::Operand& o) {
    switch (o.kind) {
        case k::OperandKind::gpr:
        case k::OperandKind::cop_register:
            return "<Operand " + o.name + ">";
        case k::OperandKind::memory:
            return "<Operand " + std::to_string(o.value) + "(" + o.name + ")>";
        default:
            return "<Operand " + std::to_string(o.value) + ">";
    }
}

// Registered before the records that use them: pybind11 writes a function's signature when it is
// defined, and a type it does not know yet appears there under its C++ name.
void define_enums(py::module_& m) {
    py::enum_<k::OperandKind>(m, "OperandKind", "What an operand is.")
        .value("GPR", k::OperandKind::gpr, "a general register")
        .value("COP_REGISTER", k::OperandKind::cop_register, "a COP0 or GTE register")
        .value("IMMEDIATE", k::OperandKind::immediate, "a number the instruction uses")
        .value("MEMORY", k::OperandKind::memory, "base register + signed offset")
        .value("TARGET", k::OperandKind::target, "a branch or jump target address")
        .value("CODE", k::OperandKind::code,
               "a SYSCALL/BREAK code, a GTE command, an unknown word");
    py::enum_<k::RegisterClass>(m, "RegisterClass", "The register file of a register operand.")
        .value("GPR", k::RegisterClass::gpr)
        .value("COP0", k::RegisterClass::cop0)
        .value("GTE_DATA", k::RegisterClass::gte_data)
        .value("GTE_CONTROL", k::RegisterClass::gte_control);
    py::enum_<k::Flow>(m, "Flow", "How an instruction changes the flow of control.")
        .value("NONE", k::Flow::none)
        .value("BRANCH", k::Flow::branch)
        .value("JUMP", k::Flow::jump)
        .value("CALL", k::Flow::call)
        .value("REGISTER_JUMP", k::Flow::register_jump)
        .value("RETURN", k::Flow::ret)
        .value("TRAP", k::Flow::trap)
        .value("SYSTEM_CALL", k::Flow::system_call);
    py::enum_<k::Access>(m, "Access", "Whether an instruction loads or stores.")
        .value("NONE", k::Access::none)
        .value("LOAD", k::Access::load)
        .value("STORE", k::Access::store);
}

// Bit r stands for register r, and the list comes out in ascending order: a mask of 0x80000001
// gives [0, 31], a mask of 0 an empty list.
std::vector<int> registers_in(std::uint32_t mask) {
    std::vector<int> out;
    for (int r = 0; r < 32; ++r)
        if (mask >> r & 1) out.push_back(r);
    return out;
}

void define_records(py::module_& m) {
    // Comes before Instruction, whose operands are converted to a new Python list at each access;
    // changing that list leaves the record as it was.
    py::class_<k::Operand>(m, "Operand", "One operand of an instruction.")
        .def_readonly("kind", &k::Operand::kind)
        .def_readonly("register_class", &k::Operand::register_class)
        .def_readonly("reg", &k::Operand::reg, "register number; the base of a memory operand")
        .def_readonly("value", &k::Operand::value,
                      "an immediate's value, a memory offset, a target address or a code")
        .def_readonly("is_signed", &k::Operand::is_signed, "the immediate is sign-extended")
        .def_readonly("name", &k::Operand::name, "the register's name ('sp', 'SR', 'VXY0')")
        .def("__repr__", &operand_repr);
    py::class_<k::Instruction>(m, "Instruction", "What one word is, as data.")
        .def_readonly("word", &k::Instruction::word)
        .def_readonly("address", &k::Instruction::address)
        .def_readonly("known", &k::Instruction::known, "False for UNKNOWN")
        .def_readonly("mnemonic", &k::Instruction::mnemonic, "'ADDIU', 'NOP', 'UNKNOWN'")
        .def_readonly("operands", &k::Instruction::operands)
        .def_readonly("flow", &k::Instruction::flow)
        .def_readonly("delay_slot", &k::Instruction::delay_slot)
        .def_readonly("target", &k::Instruction::target,
                      "a branch's or jump's target address, where the word alone says")
        .def_property_readonly(
            "reads", [](const k::Instruction& i) { return registers_in(i.reads); },
            "the general registers read, by number")
        .def_property_readonly(
            "writes", [](const k::Instruction& i) { return registers_in(i.writes); },
            "the general registers written, by number")
        .def_readonly("reads_hi", &k::Instruction::reads_hi)
        .def_readonly("reads_lo", &k::Instruction::reads_lo)
        .def_readonly("writes_hi", &k::Instruction::writes_hi)
        .def_readonly("writes_lo", &k::Instruction::writes_lo)
        .def_readonly("access", &k::Instruction::access)
        .def_readonly("access_width", &k::Instruction::access_width, "bytes loaded or stored")
        .def_readonly("stray_bits", &k::Instruction::stray_bits, "set bits that no field covers")
        .def_readonly("text", &k::Instruction::text, "the plain listing's instruction text")
        .def(
            "text_in",
            [](const k::Instruction& i, const std::string& form) {
                // Decodes the stored word again at the stored address, since the record keeps its
                // text in the plain form alone. An unknown form name raises ValueError before any
                // decoding.
                return k::decode_word(i.word, i.address, form_named(form));
            },
            py::arg("form"),
            "The instruction text in a form: 'plain', 'psig', 'words' or 'asm' (GNU as).")
        .def("__repr__", [](const k::Instruction& i) {
            // The width of 10 counts the 0x prefix, so address 0x100 shows as 0x00000100.
            return py::str("<Instruction {:#010x}: {}>").format(i.address, i.text);
        });
    // No constructor is bound, so Python gets these from instructions(). __iter__ returns the
    // object itself, as the iterator protocol asks, and a for loop therefore carries on where an
    // earlier next() left off.
    py::class_<InstructionIterator>(m, "InstructionIterator",
                                    "The records of a buffer's words, one at a time.")
        .def("__iter__", [](InstructionIterator& it) -> InstructionIterator& { return it; })
        .def("__next__", &InstructionIterator::next);
    py::class_<k::ExeHeader>(m, "ExeHeader", "The header of a PS-X EXE.")
        .def_readonly("id", &k::ExeHeader::id)
        .def_readonly("text", &k::ExeHeader::text)
        .def_readonly("data", &k::ExeHeader::data)
        .def_readonly("pc0", &k::ExeHeader::pc0, "entry point")
        .def_readonly("gp0", &k::ExeHeader::gp0, "initial global pointer")
        .def_readonly("t_addr", &k::ExeHeader::t_addr, "RAM address of the code image")
        .def_readonly("t_size", &k::ExeHeader::t_size, "size of the code image")
        .def_readonly("d_addr", &k::ExeHeader::d_addr)
        .def_readonly("d_size", &k::ExeHeader::d_size)
        .def_readonly("b_addr", &k::ExeHeader::b_addr, "the area the loader clears")
        .def_readonly("b_size", &k::ExeHeader::b_size)
        .def_readonly("s_addr", &k::ExeHeader::s_addr, "the stack")
        .def_readonly("s_size", &k::ExeHeader::s_size)
        .def_readonly("sp", &k::ExeHeader::sp)
        .def_readonly("fp", &k::ExeHeader::fp)
        .def_readonly("gp", &k::ExeHeader::gp)
        .def_readonly("ret", &k::ExeHeader::ret)
        .def_readonly("base", &k::ExeHeader::base)
        .def_readonly("marker", &k::ExeHeader::marker);
}

// Sets the package's KorvelinError with the library's message.
void raise_korvelin_error(const std::exception& e) {
    // Looked up at each raise rather than kept, because _error starts as None and is set after
    // this module has loaded.
    const py::object error = py::module_::import("korvelin._korvelin").attr("_error");
    // RuntimeError stands in while _error is still None. The message goes through surrogate_text,
    // so bytes in it that are no UTF-8, as a path may hold, cannot replace the error with a
    // decoding error.
    PyErr_SetObject(error.is_none() ? PyExc_RuntimeError : error.ptr(),
                    surrogate_text(e.what()).ptr());
}

void define_structure(py::module_& m) {
    py::class_<k::Function>(m, "Function", "A function the analysis found.")
        .def_readonly("start", &k::Function::start)
        .def_readonly("size", &k::Function::size)
        .def_readonly("name", &k::Function::name, "a map's or signature's name, or func_0x...")
        .def("__repr__", [](const k::Function& f) {
            return py::str("<Function {} {:#010x} size {:#x}>").format(f.name, f.start, f.size);
        });
    // Placed ahead of DataRegion, whose kind has this type, so that the enum is registered when
    // the property is defined.
    py::enum_<k::DataKind>(m, "DataKind", "What a data region holds.")
        .value("WORDS", k::DataKind::words)
        .value("STRING", k::DataKind::string)
        .value("JUMP_TABLE", k::DataKind::jump_table);
    py::class_<k::DataRegion>(m, "DataRegion", "A stretch of whole words that is data.")
        .def_readonly("start", &k::DataRegion::start)
        .def_readonly("size", &k::DataRegion::size)
        .def_readonly("kind", &k::DataRegion::kind);
    py::class_<k::JumpTable>(m, "JumpTable",
                             "A jump table: its first entry, the JR that goes through it, the "
                             "case labels.")
        .def_readonly("start", &k::JumpTable::start)
        .def_readonly("jump", &k::JumpTable::jump)
        .def_readonly("targets", &k::JumpTable::targets);
    // The three vectors become new Python lists at each access, so code that loops over them often
    // does better to keep the list.
    py::class_<k::ProgramStructure>(m, "ProgramStructure",
                                    "What the analysis finds: functions, data regions and jump "
                                    "tables, each by start.")
        .def_readonly("functions", &k::ProgramStructure::functions)
        .def_readonly("data", &k::ProgramStructure::data)
        .def_readonly("jump_tables", &k::ProgramStructure::jump_tables);
}

void define_disc(py::module_& m) {
    // The path is a property with its own getter, not a def_readonly: pybind11 decodes a
    // std::string as strict UTF-8 and would raise UnicodeDecodeError on a name in another
    // encoding.
    py::class_<k::DiscFile>(m, "DiscFile", "A file or folder of a disc's ISO 9660 file system.")
        .def_property_readonly(
            "path", [](const k::DiscFile& f) { return surrogate_text(f.path); },
            "from the root, as recorded: '\\DATA\\OVL.BIN;1' (a byte that is no UTF-8 as "
            "os.fsdecode gives it)")
        .def_readonly("lba", &k::DiscFile::lba, "the disc sector of its first byte")
        .def_readonly("size", &k::DiscFile::size, "bytes, as its directory records it")
        .def_readonly("directory", &k::DiscFile::directory)
        .def_readonly("form2", &k::DiscFile::form2,
                      "read as whole 2336-byte Mode 2 sectors (XA Form 2, interleaved, audio)")
        .def_readonly("xa_attributes", &k::DiscFile::xa_attributes)
        .def("__repr__", [](const k::DiscFile& f) {
            // The path takes the same conversion here, so that showing a file with such a name
            // does not fail.
            return py::str("<DiscFile {} lba {} size {}>")
                .format(surrogate_text(f.path), f.lba, f.size);
        });
    py::class_<k::Disc>(m, "Disc",
                        "A PlayStation disc image (ISO, BIN/CUE, raw 2352 or 2336, CHD), read\n"
                        "only where asked.")
        // The path as the system names the file (str, bytes or os.PathLike), whatever bytes
        // its name is made of.
        .def(py::init([](const py::object& path) {
                 // os.fsencode turns the three accepted kinds of path into bytes and raises
                 // TypeError for anything else; the cast then takes those bytes without decoding
                 // them.
                 return k::Disc::open(
                     py::module_::import("os").attr("fsencode")(path).cast<std::string>());
             }),
             py::arg("path"), "Opens an image by its content, whatever its name.")
        .def_property_readonly("volume_id",
                               [](const k::Disc& d) { return surrogate_text(d.volume_id()); })
        .def_property_readonly("system_id",
                               [](const k::Disc& d) { return surrogate_text(d.system_id()); })
        .def_property_readonly("files", &k::Disc::files, "every file and folder under the root")
        .def(
            "find",
            [](const k::Disc& d, const py::str& path) { return d.find(with_surrogates(path)); },
            py::arg("path"),
            "The file at a path on the disc ('\\DATA\\OVL.BIN;1', 'data/ovl.bin'), or None.")
        .def_property_readonly(
            "boot_line", [](const k::Disc& d) { return optional_text(d.boot_line()); },
            "SYSTEM.CNF's BOOT line, or None")
        .def_property_readonly("boot_file", &k::Disc::boot_file,
                               "the file the console boots: the BOOT line's, else PSX.EXE")
        .def(
            "read",
            [](const k::Disc& d, const k::DiscFile& f) {
                // Converted by hand, because pybind11's own conversion would turn the vector into
                // a list of integers. The bytes object holds its own copy, so the vector can go at
                // the end of the call.
                const std::vector<std::uint8_t> bytes = d.read(f);
                return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            },
            py::arg("file"),
            "A file's bytes: a Form 1 file's user data, a Form 2 file's whole 2336-byte sectors.")
        .def_property_readonly("warnings", &k::Disc::warnings,
                               "what the reads so far noticed and read past");
}

}  // namespace

// Runs once, when Python first imports the module. The types are registered before the functions
// that return them, so that the signatures in the help text show Python names.
PYBIND11_MODULE(_korvelin, m) {
    m.doc() = "The PlayStation 1 (MIPS R3000A) disassembler Korvelin.";
    define_enums(m);
    define_records(m);
    define_disc(m);
    define_structure(m);
    m.def("version", &k::version, "The library's version, 'MAJOR.MINOR.PATCH'.");
    m.def("decode", &k::decode, py::arg("word"), py::arg("address") = 0,
          "The record of one instruction word at RAM address `address`.");
    m.def(
        "instructions",
        [](const py::buffer& data, std::int64_t address) {
            // The iterator holds a reference to data as well as its buffer, so the caller may drop
            // data while iterating. A bytearray cannot be resized as long as the iterator lives.
            return InstructionIterator(data, address);
        },
        py::arg("data"), py::arg("address") = 0,
        "Iterates the records of the whole little-endian words of `data` (bytes, bytearray,\n"
        "memoryview, mmap), the first at `address`, without copying the data.");
    m.def(
        "_analyze",
        [](const py::buffer& data, std::int64_t address, bool whole_file,
           const GivenSettings& given) {
            // The order of these three matters: locals are destroyed in reverse, so the lock is
            // taken back before bytes releases the buffer, which is a Python call. The result is
            // converted to Python objects after the lambda has returned, with the lock held.
            const Bytes bytes(data);
            const std::vector<k::Setting> settings = settings_of(given);
            const py::gil_scoped_release unlocked;
            return k::analyze_with(bytes.span(), address, whole_file, settings);
        },
        py::arg("data"), py::arg("address"), py::arg("whole_file"), py::arg("settings"));
    m.def("_list", &listed, py::arg("data"), py::arg("address"), py::arg("whole_file"),
          py::arg("settings"));
    // The library's errors reach Python as the package's KorvelinError (set by __init__.py):
    // the messages are the program's.
    m.attr("_error") = py::none();
    // Rethrowing is how the type of a stored exception is found. An exception that matches neither
    // catch leaves the translator, and pybind11 then offers it to the translators registered
    // earlier, which is how py::value_error still becomes ValueError.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const k::MapError& e) {
            raise_korvelin_error(e);
        } catch (const k::DiscError& e) {
            raise_korvelin_error(e);
        }
    });
    // The temporary Bytes lives to the end of the full expression, so the span stays valid
    // throughout read_header and the buffer is released right after it.
    m.def(
        "read_header", [](const py::buffer& data) { return k::read_header(Bytes(data).span()); },
        py::arg("data"),
        "The header of a PS-X EXE (the file's bytes), or None when it does not begin with\n"
        "'PS-X EXE'.");
}
