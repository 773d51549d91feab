/*
 * Turns one assembly source into one object file, which may hold several modules, reading each
 * module twice. The first pass fills the symbol table, segment list, external list and stored
 * number rows; the head is then written from them, the second pass writes data and location marks,
 * and the tail writes the symbols. Both passes go through the same line and statement code, with
 * pass_ deciding what is recorded and what is written, so they have to take the same branches and
 * reach the same locations. An error travels back as false with a Stop filled in, and AssembleFile
 * then prints it and removes the partial object.
 */
#include "assembler.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "blocks.h"
#include "expr.h"
#include "keywords.h"
#include "lex.h"
#include "mco.h"

namespace asmolder {

namespace {

constexpr size_t kMaxSymbols = 5000;  // keywords included
constexpr size_t kMaxSegments = 4096;
// The stack holds the segment to return to, so this limits nesting depth, counting repeated
// openings of one segment.
constexpr size_t kMaxSegmentStack = 4095;
constexpr size_t kMaxExternals = 4096;
// A repeat count beyond this is a mistake, not a table: it would run for hours.
constexpr uint32_t kMaxRepeat = 0x100000;
// Nor may the blocks replay more source than this in a pass, summed over the source:
// a long block repeated many times (or many blocks) would run as long. A block of
// one line filling the whole image, repeated kMaxRepeat times, replays less.
uint64_t max_repeated_source = uint64_t{32} << 20;

using mca::Keyword;
using mca::Tok;
using mca::Token;
using mca::Value;

/// One entry of the module's symbol table.
struct Symbol {
  // For a segment name this stays 0, since the name stands for the segment's start; labels hold
  // their offset and assigned names their expression's value.
  uint32_t value = 0;
  mca::Reloc reloc = mca::kAbsolute;
  uint16_t aux = 0;  ///< segment number, or external number in declaration order
  uint16_t type = 0;
  uint8_t size_class = 0;
  uint8_t seg_class = 0;
  bool defined = false;
  // Unlike defined, which survives into the second pass, this is cleared by StartPass. Defined
  // answers from it, so a test gives the same result on the same line in both passes.
  bool reached = false;  ///< defined at this point of the current pass
  bool is_public = false;
  bool external = false;
  bool used = false;
  bool label = false;
  bool assigned = false;  ///< by .SET or "=": may be set again
  bool segment = false;
  int public_line = 0;
};

// Segments are numbered from 1 in order of first opening, so segment n is segments_[n - 1] and 0
// is free to mean no segment.
struct Segment {
  std::string name;
  uint8_t kind;  ///< 1 absolute, 2 relocatable
  uint8_t cls;
  uint32_t loc = 0;
};

// The transparent hash lets the symbol table be searched by string_view, without building a
// std::string for each lookup.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

/// An error that ends the source: its message, and whether the run ends too.
struct Stop {
  std::string message;
  bool fatal = false;
};

// The format must take exactly one int. Text beyond 199 characters is cut off, so this overload is
// for fixed messages only.
std::string Format(const char* fmt, int line) {
  char buf[200];
  std::snprintf(buf, sizeof buf, fmt, line);
  return buf;
}

// The format must take an int and then a string. The buffer grows with both texts, and the 32
// spare bytes cover the digits and the terminator. The view is copied first because %s needs a
// terminated string.
std::string Format(const char* fmt, int line, std::string_view s) {
  std::string text(s);
  std::vector<char> buf(std::strlen(fmt) + text.size() + 32);
  std::snprintf(buf.data(), buf.size(), fmt, line, text.c_str());
  return buf.data();
}

/// Splits a file's bytes into lines without their line ends.
std::vector<std::string_view> SplitLines(const std::string& text) {
  // The views point into the caller's text, which must outlive them. "a\r\nb\n" gives "a" and "b":
  // a final line end adds no empty line, and one '\r' before it is dropped.
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string::npos ? text.size() : nl;
    size_t stop = end;
    if (stop > start && text[stop - 1] == '\r') --stop;
    lines.emplace_back(text.data() + start, stop - start);
    start = end + 1;
  }
  return lines;
}

/// Buffered object module output.
class Output {
 public:
  explicit Output(FILE* f) : f_(f) {}
  mco::Writer w;
  // A failed write is remembered in ok_, so later calls report it too. The buffer is emptied even
  // then, which keeps memory bounded while the pass runs on.
  bool Flush() {
    if (!w.bytes.empty() && std::fwrite(w.bytes.data(), 1, w.bytes.size(), f_) != w.bytes.size())
      ok_ = false;
    w.bytes.clear();
    return ok_;
  }
  void MaybeFlush() {
    // The result can be dropped here because ok_ keeps a failure until the last Flush, which
    // AssembleFile checks.
    if (w.bytes.size() > (1u << 20)) Flush();
  }

 private:
  FILE* f_;
  bool ok_ = true;
};

enum class LineEnd { Next, EndModule, EndSource };

/// A data row of plain numbers: where its values are kept, how many, their item size.
struct Row {
  // first indexes row_values_. A count of 0 marks a line that has no stored row and has to be
  // tokenized in both passes.
  uint32_t first = 0, count = 0;
  uint8_t size = 0;
};

/// Assembles the modules of one source.
class Assembler : public mca::ExprContext {
 public:
  Assembler(std::vector<std::string_view> lines, std::string default_name, Output* out)
      : lines_(std::move(lines)), rows_(lines_.size()), default_name_(std::move(default_name)), out_(out) {}

  /// Assembles every module; false with `stop` filled when an error ended it.
  bool Run(Stop* stop) {
    // Module moves this on to the line after the module's end directive, so the next module begins
    // there. It takes the start by value, which lets it write its result to the same variable.
    size_t line = 0;
    for (;;) {
      LineEnd how;
      if (!Module(line, &line, &how, stop)) return false;
      if (how == LineEnd::EndSource) return true;
    }
  }

  // Looks a name up for the expression evaluator. An unknown name in the first pass gets an
  // undefined entry already marked used, so a declaration further down finds that mark; false
  // tells the evaluator there is no value yet.
  bool Symbol(std::string_view name, Value* out) override {
    Symbol_* s = Find(name);
    if (!s) {
      if (pass_ == 1) {
        s = Add(name);
        if (!s) return false;
        s->used = true;
      }
      return false;
    }
    s->used = true;
    if (!s->defined) return false;
    *out = Value{s->value, s->reloc, s->aux, 0, 0};
    if (s->external) {
      // The number handed out is the declaration number. Data turns it into the written number
      // through ext_out_, which is filled only after the first pass.
      out->v = 0;
      out->reloc = mca::kExternalRel;
      out->number = s->aux;
    } else if (s->segment) {
      out->v = 0;
      out->reloc = segments_[s->aux - 1].kind == 2 ? mca::kSegmentRel : mca::kAbsolute;
    }
    return true;
  }

  bool Defined(std::string_view name) override {
    Symbol_* s = Find(name);
    if (!s) {
      // Still a use: an external declared later gets its blocks.
      if (pass_ == 1 && (s = Add(name))) s->used = true;
      return false;
    }
    s->used = true;
    // reached is returned rather than defined, because in the second pass every name defined
    // anywhere in the module already counts as defined.
    return s->reached;
  }

  bool Location(Value* out) override {
    if (!cur_) return false;
    const Segment& seg = segments_[cur_ - 1];
    *out = Value{seg.loc, seg.kind == 2 ? mca::kSegmentRel : mca::kAbsolute, uint16_t(seg.kind == 2 ? cur_ : 0), 0, 0};
    return true;
  }

 private:
  using Symbol_ = asmolder::Symbol;

  Symbol_* Find(std::string_view name) {
    // The pointer returned stays good while other names are added, since unordered_map does not
    // move its elements; clearing the table in ResetModule ends it.
    auto it = symbols_.find(name);
    return it == symbols_.end() ? nullptr : &it->second;
  }
  /// A new undefined entry; nullptr (and the run's end) when the table is full.
  Symbol_* Add(std::string_view name) {
    if (symbols_.size() + mca::Keywords().size() >= kMaxSymbols) {
      // The evaluator's callbacks have no Stop to fill, so the condition is left in this flag for
      // Eval and ExprFail to pick up.
      table_full_ = true;
      return nullptr;
    }
    return &symbols_.emplace(std::string(name), Symbol_{}).first->second;
  }
  Symbol_* FindOrAdd(std::string_view name, Stop* stop) {
    if (Symbol_* s = Find(name)) return s;
    Symbol_* s = Add(name);
    if (!s) *stop = {"\nError: too many symbols\n", true};
    return s;
  }

  // Returns false every time, so a caller can report and leave in one return statement.
  bool Fail(Stop* stop, std::string msg) {
    stop->message = std::move(msg);
    return false;
  }
  bool SyntaxError(Stop* stop) { return Fail(stop, Format("\nError: syntax error on line %d\n", line_no_)); }
  bool ExprFail(Stop* stop, int err) {
    // Tested first because a full table reaches the evaluator merely as an unknown symbol, and its
    // own error would hide the real cause.
    if (table_full_) {
      *stop = {"\nError: too many symbols\n", true};
      return false;
    }
    return Fail(stop, mca::ExprErrorMessage(err, line_no_));
  }
  /// Evaluates one expression; `strict` makes unknown symbols an error in both passes.
  bool Eval(size_t* pos, bool strict, Value* v, Stop* stop) {
    // Directives that set a location or choose which lines are read pass strict. A forward
    // reference taken as zero there would give one value in the first pass and another in the
    // second, and the passes would drift apart.
    undefined_is_zero = pass_ == 1 && !strict;
    int err = mca::Evaluate(toks_, pos, *this, v);
    // The flag is tested even when err is 0, since Defined can fill the table and still just
    // answer false.
    if (err || table_full_) return ExprFail(stop, err);
    return true;
  }
  bool AtLineEnd(size_t pos) const { return pos >= toks_.size(); }

  // rows_ and row_values_ are left alone: they are indexed by source line, and no two modules
  // share a line.
  void ResetModule() {
    symbols_.clear();
    segments_.clear();
    ext_names_.clear();
    ext_out_.clear();
    module_kind_ = 1;
    module_name_ = default_name_;
  }

  void StartPass(int pass) {
    pass_ = pass;
    cur_ = 0;
    stack_.clear();
    // The second pass already has its segments from the first and must count their locations from
    // 0 again. Symbols likewise stay defined and lose only reached.
    for (Segment& s : segments_) s.loc = 0;
    cond_.Reset();
    if_lines_.clear();
    rept_active_ = false;
    repeated_ = 0;
    module_started_ = false;
    for (auto& [name, s] : symbols_) s.reached = false;
  }

  // Records the current segment and its location in the object. Callers place one before and one
  // after a change of segment or location, so both ends of the jump are written.
  void Mark() {
    if (pass_ != 2 || !cur_) return;
    out_->w.U8(mco::kMark);
    out_->w.U16(cur_);
    out_->w.U32(segments_[cur_ - 1].loc);
  }

  /// Moves the location of the current segment on by `bytes`. Locations are
  /// 32-bit and wrap: where a segment may lie is the linker's to check, and
  /// address spaces other than the linker's image are larger.
  void Advance(uint32_t bytes) { segments_[cur_ - 1].loc += bytes; }

  /// A block still open where its module ends.
  bool OpenBlockError(Stop* stop) {
    // if_lines_ grows and shrinks together with cond_, so its last entry is the innermost open
    // .IF.
    if (cond_.Open()) return Fail(stop, Format("\nError: .IF on line %d has no .ENDIF\n", if_lines_.back()));
    if (rept_active_) return Fail(stop, Format("\nError: .REPT on line %d has no .ENDMAC\n", rept_line_));
    return true;
  }

  // The order matters: the head needs the first pass's segments and used externals, and the second
  // pass needs the external numbers that WriteHead assigns.
  bool Module(size_t first, size_t* next, LineEnd* how, Stop* stop) {
    ResetModule();
    size_t end1, end2;
    if (!Pass(1, first, &end1, how, stop)) return false;
    const std::pair<const std::string, Symbol_>* undefined = nullptr;
    // The hash table has no fixed order, so the undefined public with the lowest line is searched
    // for, making the reported error the same on each run.
    for (const auto& entry : symbols_)
      if (entry.second.is_public && !entry.second.defined &&
          (!undefined || entry.second.public_line < undefined->second.public_line))
        undefined = &entry;
    if (undefined)
      return Fail(stop, Format("\nError: public symbol undefined at line %d: %s\n", undefined->second.public_line,
                               undefined->first));
    WriteHead();
    if (!Pass(2, first, &end2, how, stop)) return false;
    WriteTail(*how == LineEnd::EndSource);
    *next = end2;
    return true;
  }

  bool Pass(int pass, size_t first, size_t* end, LineEnd* how, Stop* stop) {
    StartPass(pass);
    size_t i = first;
    for (;;) {
      if (i >= lines_.size()) {
        if (!OpenBlockError(stop)) return false;  // its .END may have been skipped
        return Fail(stop, "\nError: missing .END directive\n");
      }
      line_index_ = i;
      line_no_ = int(i + 1);
      ++i;
      LineEnd le = LineEnd::Next;
      // Set before the line is handled, because .ENDMAC may overwrite it with the first line of
      // the block to send the pass back.
      next_line_ = i;
      if (!Line(lines_[i - 1], &le, stop)) return false;
      i = next_line_;
      if (le != LineEnd::Next) {
        *end = i;
        *how = le;
        return true;
      }
      // Flushing between lines keeps the buffer near 1 MiB however large the module is.
      if (pass == 2) out_->MaybeFlush();
    }
  }

  static bool IsIf(const Token& t, int* id) {
    if (t.kind != Tok::Directive) return false;
    const Keyword* k = mca::FindKeyword(t.text);
    if (!k || (k->id != mca::kOpIf && k->id != mca::kOpElse && k->id != mca::kOpEndif)) return false;
    *id = k->id;
    return true;
  }

  bool Line(std::string_view text, LineEnd* how, Stop* stop) {
    // A stored row holds only numbers and no label, so the second pass can write it without
    // tokenizing. A skipped .IF part must still suppress it.
    if (pass_ == 2 && rows_[line_index_].count && cur_) {
      if (cond_.Skipping()) return true;  // not a block directive
      FirstStatement(false, 0);
      CachedRow(rows_[line_index_]);
      return true;
    }
    if (text.size() > mca::kMaxLine)
      return Fail(stop, Format("\nError: line %d is longer than 1023 characters\n", line_no_));
    switch (mca::Tokenize(text, &toks_)) {
      case mca::LexError::None: break;
      case mca::LexError::BadCharacter: return SyntaxError(stop);
      case mca::LexError::TokenTooLong:
        return Fail(stop, Format("\nError: token longer than 255 characters on line %d\n", line_no_));
    }
    if (toks_.empty()) return true;
    if (cond_.Skipping()) {
      // Only the block directives count here, labels in front of them included.
      size_t p = 0;
      // Steps over a label to the directive: for "L1: .ENDIF" p is 2, for "L1 .ENDIF" it is 1, and
      // without a label it is 0.
      if (toks_[0].kind == Tok::Ident) p = toks_.size() > 1 && toks_[1].Is(Tok::Punct, ':') ? 2 : 1;
      int id;
      if (p >= toks_.size() || !IsIf(toks_[p], &id)) return true;
      if (id == mca::kOpIf) {
        // The condition of a nested .IF is not evaluated. The block is still entered, as false, so
        // that its own .ENDIF does not close the outer one.
        cond_.If(false);
        if_lines_.push_back(line_no_);
      } else if (id == mca::kOpElse) {
        if (!cond_.Else()) return SyntaxError(stop);  // a second .ELSE of the block
      } else {
        cond_.EndIf();
        if_lines_.pop_back();
      }
      return true;
    }
    const Token* label = nullptr;
    bool colon = false;
    size_t pos = 0;
    // A leading name may be a label with a colon, the target of "=", or a label directly before a
    // directive. What follows it decides.
    if (toks_[0].kind == Tok::Ident) {
      if (toks_.size() == 1) return Fail(stop, Format("\nError: label on empty line, line %d\n", line_no_));
      const Token& t1 = toks_[1];
      if (t1.Is(Tok::Punct, ':')) {
        label = &toks_[0], colon = true, pos = 2;
        // "A: B = 5" both defines label A here and assigns B. The expression starts at token 4,
        // after A, the colon, B and the equals sign.
        if (toks_.size() > 3 && toks_[2].kind == Tok::Ident && toks_[3].Is(Tok::Op, '=')) {
          FirstStatement(false, 0);
          return DefineLabel(*label, nullptr, stop) && Assign(toks_[2].text, 4, false, stop);
        }
      } else if (t1.Is(Tok::Op, '=')) {
        FirstStatement(false, 0);
        return Assign(toks_[0].text, 2, false, stop);
      } else if (t1.kind == Tok::Directive) {
        label = &toks_[0], pos = 1;
      } else {
        return SyntaxError(stop);
      }
    }
    return Statement(label, colon, pos, how, stop);
  }

  /// The first statement of a module fixes its kind and name.
  void FirstStatement(bool module_directive, int kind) {
    if (module_started_) return;
    module_started_ = true;
    // A module that opens with anything but a module directive gets kind 1 and the source file's
    // name. After a module directive, Statement fills in the name once it has checked the operand.
    if (!module_directive) module_kind_ = 1, module_name_ = default_name_;
    else module_kind_ = kind;
  }

  // Gives a name the current location. The first pass creates the entry with its segment, type and
  // size class; the second refreshes only the value and reached, so a type set elsewhere is not
  // overwritten then.
  bool DefineLabel(const Token& name, const Keyword* kw, Stop* stop) {
    if (!cur_)
      return Fail(stop, Format("\nError: label cannot be used if no segment declared, line %d\n", line_no_));
    const Segment& seg = segments_[cur_ - 1];
    int type = kw && (kw->flags & mca::kDataKw) ? kw->type : 0;
    Symbol_* s;
    if (pass_ == 1) {
      s = FindOrAdd(name.text, stop);
      if (!s) return false;
      // An entry made by an earlier use is undefined and passes. A label inside a block repeated
      // more than once fails here on the second round.
      if (s->defined)
        return Fail(stop, Format("\nError at line %d: label %s is already defined.\n", line_no_, name.text));
      s->defined = s->label = true;
      s->reloc = seg.kind == 2 ? mca::kSegmentRel : mca::kAbsolute;
      s->aux = cur_;
      s->value = seg.loc;
      s->seg_class = seg.cls;
      s->type = uint16_t(type);
      s->size_class = uint8_t(mca::SizeClassOfType(type));
    } else {
      s = Find(name.text);
      if (!s) return Fail(stop, "\nCorrupted symbol table\n");
      s->value = seg.loc;
    }
    s->reached = true;
    return true;
  }

  /// name .SET / .EQU / = expression, the expression starting at `pos`.
  bool Assign(std::string_view name, size_t pos, bool once, Stop* stop) {
    Value v;
    // Evaluated before the name is touched, so a symbol can be built from its old value: after "N
    // = 3", "N = N + 1" makes it 4.
    if (!Eval(&pos, false, &v, stop)) return false;
    if (!AtLineEnd(pos)) return SyntaxError(stop);
    Symbol_* s = pass_ == 1 ? FindOrAdd(name, stop) : Find(name);
    // A message already present means FindOrAdd found the table full; an empty one means the
    // second pass did not find the name.
    if (!s) return stop->message.empty() ? Fail(stop, "\nCorrupted symbol table\n") : false;
    // An .EQU refuses any defined name, while .SET and "=" accept one that was itself set that
    // way. The second pass skips the test because the first left these names defined.
    if (pass_ == 1 && s->defined && (once || !s->assigned))
      return Fail(stop, Format("\nError: symbol on line %d already defined.\n", line_no_));
    s->defined = s->reached = true;
    s->assigned = !once;
    s->value = v.v;
    s->reloc = v.reloc;
    s->aux = v.number;
    return true;
  }

  bool Statement(const Token* label, bool colon, size_t pos, LineEnd* how, Stop* stop) {
    if (pos >= toks_.size()) {  // "label:" alone
      FirstStatement(false, 0);
      return DefineLabel(*label, nullptr, stop);
    }
    const Token& dir = toks_[pos];
    if (dir.kind != Tok::Directive) return SyntaxError(stop);
    const Keyword* kw = mca::FindKeyword(dir.text);
    if (!kw || !(kw->flags & mca::kDirective))
      return Fail(stop, Format("\nError: unknown directive on line %d:\n", line_no_) + "." +
                            std::string(dir.text.substr(1)) + "\n");
    // A label with a colon may stand before any directive; without one, the directive has to
    // accept it.
    if (label && !colon && !(kw->flags & mca::kAcceptsLabel))
      return Fail(stop, Format("\nError: directive on line %d does not accept a label.\n", line_no_));
    bool module_dir = kw->flags & mca::kModuleKw;
    // A module directive has to be the first statement, so meeting one later means the module
    // before it was not closed.
    if (module_dir && module_started_) return Fail(stop, Format("\nError: missing .ENDMOD at line %d\n", line_no_));
    FirstStatement(module_dir, kw->module_kind);
    ++pos;
    // Handled ahead of DefineLabel because the name here receives the expression's value, not the
    // current location. These directives therefore work with no segment open.
    if (kw->id == mca::kOpSet || kw->id == mca::kOpEqu) {
      if (!label) return SyntaxError(stop);
      return Assign(label->text, pos, kw->id == mca::kOpEqu, stop);
    }
    // The label is defined before the data moves the location, so it points at the first item.
    if (label && !DefineLabel(*label, kw, stop)) return false;
    if (kw->flags & mca::kDataKw) return Data(kw, pos, label != nullptr, stop);
    if (kw->flags & mca::kStorageKw) return true;
    if (kw->flags & mca::kExternKw) return Extern(kw, pos, stop);
    if (module_dir) {
      if (pos >= toks_.size() || (toks_[pos].kind != Tok::Ident) || pos + 1 != toks_.size())
        return SyntaxError(stop);
      module_name_.assign(toks_[pos].text);
      for (char& c : module_name_)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
      return true;
    }
    switch (kw->id) {
      case mca::kOpRseg:
      case mca::kOpAseg: return OpenSegment(kw->id == mca::kOpRseg ? 2 : 1, pos, stop);
      case mca::kOpEndseg:
        if (stack_.empty() || pos != toks_.size())
          return stack_.empty() ? Fail(stop, Format("\nError: .ENDSEG without segment declared, line %d\n", line_no_))
                                : SyntaxError(stop);
        Mark();  // the segment left keeps its end for the linker's size
        cur_ = stack_.back();
        stack_.pop_back();
        // The outer segment resumes at the location it had when left. Closing the outermost one
        // brings cur_ back to 0, and this Mark then writes nothing.
        Mark();
        return true;
      case mca::kOpOrg: return Org(pos, stop);
      case mca::kOpAlign: return Align(pos, stop);
      case mca::kOpPublic: return Public(pos, stop);
      case mca::kOpType: return Type(pos, stop);
      case mca::kOpIf: {
        Value v;
        if (!Eval(&pos, true, &v, stop)) return false;
        if (!AtLineEnd(pos)) return SyntaxError(stop);
        cond_.If(v.v != 0);
        if_lines_.push_back(line_no_);
        return true;
      }
      case mca::kOpElse: return AtLineEnd(pos) && cond_.Else() ? true : SyntaxError(stop);
      case mca::kOpEndif:
        // The line is popped only after EndIf has accepted the directive, so if_lines_ always has
        // an entry to remove.
        if (!AtLineEnd(pos) || !cond_.EndIf()) return SyntaxError(stop);
        if_lines_.pop_back();
        return true;
      case mca::kOpRept: return Rept(pos, stop);
      case mca::kOpEndmac:
        if (!rept_active_ || !AtLineEnd(pos)) return SyntaxError(stop);
        if (!rept_measured_) {
          // What the block will replay is known at its first end: refused before the work.
          rept_measured_ = true;
          uint64_t block = 0;
          // The .ENDMAC line counts too, with one byte per line end. Two lines of 9 characters and
          // ".ENDMAC" make 10 + 10 + 8 = 28 bytes; a count of 5 adds 28 * 4 = 112, as the first
          // round is not a replay.
          for (size_t k = rept_start_; k <= line_index_; ++k) block += lines_[k].size() + 1;
          repeated_ += block * (rept_left_ - 1);
          if (repeated_ > max_repeated_source)
            return Fail(stop, Format("\nError: repeat block on line %d repeats more than %s bytes of source\n",
                                     rept_line_, std::to_string(max_repeated_source)));
        }
        // rept_left_ includes the round just finished: a count of 3 jumps back at 3 and at 2 and
        // ends at 1, so the body runs three times.
        if (rept_left_ > 1) {
          --rept_left_;
          next_line_ = rept_start_;
        } else {
          rept_active_ = false;
        }
        return true;
      case mca::kOpLnkcmd:
        if (pos + 1 != toks_.size() || toks_[pos].kind != Tok::String) return SyntaxError(stop);
        if (pass_ == 2) {
          out_->w.U8(mco::kLinkCmd);
          out_->w.Name(toks_[pos].text);
        }
        return true;
      case mca::kOpLstout: return true;
      case mca::kOpEndmod:
      case mca::kOpEnd:
        if (!AtLineEnd(pos)) return SyntaxError(stop);
        if (!OpenBlockError(stop)) return false;
        *how = kw->id == mca::kOpEnd ? LineEnd::EndSource : LineEnd::EndModule;
        return true;
      default: return SyntaxError(stop);
    }
  }

  // Indexed by item size in bytes. Sizes 1, 2 and 4 have a block; 0 and 3 merely fill the gaps.
  static constexpr uint8_t kItemBlock[5] = {0, mco::kItem1, mco::kItem2, 0, mco::kItem4};

  // Handles a comma-separated list of items. Both passes evaluate them and move the location by
  // the item size; only the second writes, and only the first stores rows of plain numbers.
  bool Data(const Keyword* kw, size_t pos, bool labelled, Stop* stop) {
    if (!cur_) return Fail(stop, Format("\nError at line %d: no segment.\n", line_no_));
    // A labelled row is not stored, because the second pass must run DefineLabel on it to refresh
    // the label.
    bool plain = !labelled;  // only numbers: the row can be kept for the second pass
    size_t first_value = row_values_.size();
    for (;;) {
      Value v;
      // Requiring a comma or the line's end after the number leaves an item such as 1+2 to the
      // evaluator.
      if (pos < toks_.size() && toks_[pos].kind == Tok::Number &&
          (pos + 1 == toks_.size() || toks_[pos + 1].Is(Tok::Punct, ','))) {
        // A lone number, as nearly every item of a data row is.
        if (!mca::ParseNumber(toks_[pos].text, &v.v)) return ExprFail(stop, mca::kBadNumber);
        ++pos;
      } else if (!Eval(&pos, false, &v, stop)) {
        return false;
      } else {
        plain = false;
      }
      if (pass_ == 1 && plain) row_values_.push_back(v.v);
      if (pass_ == 2) {
        mco::Writer& w = out_->w;
        // The selection goes out just before the item whose value it applies to.
        if (v.sel_count) {
          w.U8(mco::kSelect);
          w.U8(v.sel_index);
          w.U8(v.sel_count);
        }
        uint16_t number = 0;
        if (v.reloc == mca::kSegmentRel) number = v.number;
        // ext_out_ holds 0 for an external that was not written in the head, so no item may refer
        // to it.
        if (v.reloc == mca::kExternalRel && !(number = ext_out_[v.number - 1]))
          return Fail(stop, "\nCorrupted symbol table\n");
        w.Item(kItemBlock[kw->size], v.reloc, number, v.v);
      }
      Advance(uint32_t(kw->size));
      if (AtLineEnd(pos)) break;
      if (!toks_[pos].Is(Tok::Punct, ',')) return SyntaxError(stop);
      ++pos;
    }
    if (pass_ == 1) {
      Row& row = rows_[line_index_];
      // A .REPT block brings the same line here again in the first pass; the first copy is kept
      // and later ones dropped. Dropping also undoes a mixed row: "1, 2, X" has stored 1 and 2
      // before X rules it out.
      if (plain && !row.count) row = {uint32_t(first_value), uint32_t(row_values_.size() - first_value), uint8_t(kw->size)};
      else row_values_.resize(first_value);
    }
    return true;
  }

  /// A row of plain numbers seen in the first pass, written without reading it again.
  void CachedRow(const Row& row) {
    for (uint32_t i = 0; i < row.count; ++i) {
      out_->w.Item(kItemBlock[row.size], mca::kAbsolute, 0, row_values_[row.first + i]);
      Advance(row.size);
    }
  }

  // Declares an external, with an optional segment class in parentheses before the name. Declaring
  // does not mark it used, so one that nothing refers to is left out of the head.
  bool Extern(const Keyword* kw, size_t pos, Stop* stop) {
    int cls = 0;
    if (pos < toks_.size() && toks_[pos].Is(Tok::Punct, '(')) {
      if (pos + 2 >= toks_.size() || toks_[pos + 1].kind != Tok::Ident || !toks_[pos + 2].Is(Tok::Punct, ')'))
        return SyntaxError(stop);
      cls = mca::SegmentClass(toks_[pos + 1].text);
      pos += 3;
    }
    if (pos + 1 != toks_.size() || toks_[pos].kind != Tok::Ident) return SyntaxError(stop);
    std::string_view name = toks_[pos].text;
    if (pass_ == 2) {
      Symbol_* s = Find(name);
      if (!s || !s->defined) return Fail(stop, "\nCorrupted symbol table\n");
      // The second pass has nothing to create, but Defined must start answering true from this
      // line on, as in the first.
      if (s->external) s->reached = true;
      return true;
    }
    Symbol_* s = FindOrAdd(name, stop);
    if (!s) return false;
    if (s->defined) return true;  // a name already known stays as it is
    if (ext_names_.size() >= kMaxExternals) return Fail(stop, "\nError: exceeded 65535 external symbols\n");
    ext_names_.emplace_back(name);
    s->defined = s->reached = s->external = true;
    // Taken after the name is appended, so numbers start at 1 and ext_names_[aux - 1] is this
    // external.
    s->aux = uint16_t(ext_names_.size());
    s->seg_class = uint8_t(kw->id == mca::kOpExtrnN ? 0 : cls);
    s->type = uint16_t(kw->type);
    s->size_class = uint8_t(kw->size_class);
    return true;
  }

  // Opens a new segment or returns to a known one, which goes on from its last location. A new one
  // needs a valid class; a known one may leave it out but must agree in kind and in any class
  // given. In the second pass the segments are known, so that is the path taken.
  bool OpenSegment(uint8_t kind, size_t pos, Stop* stop) {
    if (pos >= toks_.size() || toks_[pos].kind != Tok::Ident) return SyntaxError(stop);
    std::string_view name = toks_[pos].text;
    int cls = 0;
    bool class_given = false;
    if (pos + 1 < toks_.size()) {
      if (pos + 3 != toks_.size() || !toks_[pos + 1].Is(Tok::Punct, ',')) return SyntaxError(stop);
      class_given = true;
      cls = toks_[pos + 2].kind == Tok::Ident ? mca::SegmentClass(toks_[pos + 2].text) : 0;
    }
    Symbol_* s = Find(name);
    if (!s || !s->defined) {
      if (pass_ == 2) return Fail(stop, "\nCorrupted symbol table\n");
      if (!cls) return Fail(stop, Format("missing or bad allocation on line %d\n", line_no_));
      if (segments_.size() >= kMaxSegments)
        return Fail(stop, Format("\nError: out of segments (%d)\n", int(kMaxSegments)));
      s = FindOrAdd(name, stop);
      if (!s) return false;
      segments_.push_back({std::string(name), kind, uint8_t(cls), 0});
      s->defined = s->segment = true;
      s->aux = uint16_t(segments_.size());
      s->seg_class = uint8_t(cls);
      s->reloc = kind == 2 ? mca::kSegmentRel : mca::kAbsolute;
    } else if (!s->segment || segments_[s->aux - 1].kind != kind ||
               (class_given && segments_[s->aux - 1].cls != cls)) {
      return Fail(stop, Format("unexpected rseg/aseg type or allocation on line %d\n", line_no_));
    }
    if (stack_.size() >= kMaxSegmentStack)
      return Fail(stop, Format("\nError: out of segments (%d)\n", int(kMaxSegments)));
    Mark();  // the segment left keeps its end for the linker's size
    // The bottom entry is 0 when no segment was open, which .ENDSEG later restores.
    stack_.push_back(cur_);
    cur_ = s->aux;
    s->reached = true;
    Mark();
    return true;
  }

  bool Org(size_t pos, Stop* stop) {
    if (!cur_) return Fail(stop, Format("\nError at line %d: no segment.\n", line_no_));
    Value v;
    if (!Eval(&pos, true, &v, stop)) return false;
    if (!AtLineEnd(pos)) return SyntaxError(stop);
    // The first mark records how far the segment got before the jump, the second where it
    // continues.
    Mark();
    segments_[cur_ - 1].loc = v.v;
    Mark();
    return true;
  }

  bool Align(size_t pos, Stop* stop) {
    if (!cur_) return Fail(stop, Format("\nError at line %d: no segment.\n", line_no_));
    Value v;
    if (!Eval(&pos, true, &v, stop)) return false;
    // The operand is a power of two, not a byte count: 2 aligns to 4 bytes and the largest, 15, to
    // 32768.
    if (!AtLineEnd(pos) || v.v > 15) return SyntaxError(stop);
    Mark();
    if (pass_ == 2 && v.v) {
      out_->w.U8(mco::kAlign);
      out_->w.U8(v.v);
    }
    uint64_t step = uint64_t(1) << v.v;
    uint64_t loc = segments_[cur_ - 1].loc;
    // Rounds up and advances by the difference: location 5 with step 4 gives 8 / 4 * 4 - 5 = 3.
    // The sum is 64-bit so it cannot overflow near the top: 0xFFFFFFFE with step 4 advances by 2,
    // and the 32-bit location wraps to 0.
    Advance(uint32_t((loc + step - 1) / step * step - loc));
    Mark();
    return true;
  }

  // The name may be defined further down, so nothing is checked here; Module looks for undefined
  // publics after the first pass. The first line naming it is kept for that message.
  bool Public(size_t pos, Stop* stop) {
    if (pos + 1 != toks_.size() || toks_[pos].kind != Tok::Ident) return SyntaxError(stop);
    if (pass_ == 2) return true;
    Symbol_* s = FindOrAdd(toks_[pos].text, stop);
    if (!s) return false;
    if (!s->is_public) s->public_line = line_no_;
    s->is_public = true;
    return true;
  }

  // Reads a list of name(expression) pairs. It must run in both passes: a type given ahead of its
  // label is overwritten when the first pass defines the label, and the second pass puts it back.
  bool Type(size_t pos, Stop* stop) {
    for (;;) {
      if (pos + 1 >= toks_.size() || toks_[pos].kind != Tok::Ident || !toks_[pos + 1].Is(Tok::Punct, '('))
        return SyntaxError(stop);
      std::string_view name = toks_[pos].text;
      pos += 2;
      Value v;
      if (!Eval(&pos, true, &v, stop)) return false;
      if (pos >= toks_.size() || !toks_[pos].Is(Tok::Punct, ')'))
        return Fail(stop, mca::ExprErrorMessage(mca::kMissingParen, line_no_));
      ++pos;
      Symbol_* s = pass_ == 1 ? FindOrAdd(name, stop) : Find(name);
      if (!s) return stop->message.empty() ? Fail(stop, "\nCorrupted symbol table\n") : false;
      s->type = uint16_t(v.v);
      if (AtLineEnd(pos)) return true;
      if (!toks_[pos].Is(Tok::Punct, ',')) return SyntaxError(stop);
      ++pos;
    }
  }

  bool Rept(size_t pos, Stop* stop) {
    if (rept_active_) return SyntaxError(stop);  // repeat blocks do not nest
    Value v;
    if (!Eval(&pos, true, &v, stop)) return false;
    if (!AtLineEnd(pos)) return SyntaxError(stop);
    if (v.v > kMaxRepeat) return Fail(stop, Format("\nError: repeat count too large on line %d\n", line_no_));
    rept_active_ = true;
    rept_measured_ = false;
    rept_line_ = line_no_;
    // Counts of 0 and 1 both run the body once, since its lines are simply read on from here.
    // Keeping this at least 1 also stops rept_left_ - 1 from wrapping at the .ENDMAC.
    rept_left_ = v.v > 1 ? v.v : 1;
    rept_start_ = line_index_ + 1;
    return true;
  }

  // Writes the module header, the segments in number order, the used externals and one type block
  // per basic type.
  void WriteHead() {
    mco::Writer& w = out_->w;
    w.U8(mco::kModule);
    w.U8(uint32_t(module_kind_));
    w.U8(4);
    w.U8(41);
    w.U32(mco::CreationTime());
    w.Name(module_name_);
    w.U8(mco::kZeros);
    w.U8(0), w.U8(0), w.U8(0);
    for (const Segment& s : segments_) {
      w.U8(mco::kSegment);
      w.U8(s.kind);
      w.U8(s.cls);
      w.Name(s.name);
    }
    ext_out_.assign(ext_names_.size(), 0);
    uint16_t next = 0;
    for (size_t i = 0; i < ext_names_.size(); ++i) {
      const Symbol_& s = *Find(ext_names_[i]);
      // Unused externals are skipped and the rest numbered without gaps: with A, B and C declared
      // and B unused, ext_out_ becomes 1, 0, 2.
      if (!s.used) continue;
      ext_out_[i] = ++next;
      w.U8(mco::kExternal);
      w.U8(s.seg_class);
      w.Name(ext_names_[i]);
    }
    for (uint16_t type : mco::kBasicTypes) {
      w.U8(mco::kType);
      w.U16(type);
      w.U8(1);
      w.U16(0);
      w.U32(2);
      w.U32(0);
      w.U8(0), w.U8(0), w.U8(0);
    }
  }

  void WriteTail(bool end_of_file) {
    // A segment may still be open at the module's end, and its final location has to be recorded
    // as well.
    Mark();
    mco::Writer& w = out_->w;
    std::vector<const std::pair<const std::string, Symbol_>*> sorted;
    for (const auto& entry : symbols_)
      if (entry.second.is_public || (entry.second.external && entry.second.used)) sorted.push_back(&entry);
    // Sorting by name makes the output independent of the hash table's order.
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
    for (const auto* entry : sorted) {
      const std::string& name = entry->first;
      const Symbol_& s = entry->second;
      uint8_t reloc = s.external ? mca::kExternalRel : s.reloc;
      uint16_t number = 0;
      if (reloc == mca::kSegmentRel) number = s.aux;
      if (reloc == mca::kExternalRel) number = ext_out_[s.aux - 1];
      uint32_t value = s.external ? 0 : s.value;
      // Labels in an absolute segment have an absolute relocation but still belong to a segment,
      // hence the separate label flag. A plain constant gets segment 0 in its public block.
      bool in_segment = s.label || s.segment || (!s.external && s.reloc == mca::kSegmentRel);
      if (s.is_public) {
        w.U8(mco::kPublic);
        w.U16(in_segment ? s.aux : 0);
        w.U32(value);
        w.Name(name);
      }
      w.U8(mco::kSymbol);
      w.U16(0);
      w.U8(0);
      w.U8(5);
      w.U16(s.type);
      w.U8(2);
      w.U8(0);
      w.U8(reloc);
      w.U16(number);
      w.U32(value);
      w.Name(name);
      if (s.is_public && s.size_class) {
        w.U8(mco::kSizeClass);
        w.U8(s.size_class);
      }
    }
    w.U8(mco::kEndModule);
    // Modules closed by .ENDMOD are followed by another one, so the file's end is written only
    // after .END.
    if (end_of_file) w.U8(mco::kEndFile);
  }

  // Has to stay declared before rows_: members are initialized in declaration order, and the
  // constructor sizes rows_ from this one.
  std::vector<std::string_view> lines_;
  std::vector<Row> rows_;  ///< by line: its values when it is a row of plain numbers
  // The numbers of the stored rows, one row after another for the whole source.
  std::vector<uint32_t> row_values_;
  std::string default_name_;
  Output* out_;
  mca::TokenList toks_;

  std::unordered_map<std::string, Symbol_, StringHash, std::equal_to<>> symbols_;
  std::vector<Segment> segments_;
  std::vector<std::string> ext_names_;
  std::vector<uint16_t> ext_out_;  ///< written external number by declaration number (0 unused)
  // Segment numbers to return to, innermost last; 0 stands for no segment.
  std::vector<uint16_t> stack_;
  mca::CondStack cond_;
  int pass_ = 1;
  uint16_t cur_ = 0;
  int module_kind_ = 1;
  std::string module_name_;
  bool module_started_ = false;
  bool table_full_ = false;
  std::vector<int> if_lines_;  ///< line of each open .IF, innermost last
  bool rept_active_ = false;
  int rept_line_ = 0;
  uint32_t rept_left_ = 0;
  size_t rept_start_ = 0;
  bool rept_measured_ = false;
  uint64_t repeated_ = 0;  ///< source bytes the blocks of this pass replay
  size_t line_index_ = 0;
  // Index of the line Pass reads next; .ENDMAC changes it to replay a block.
  size_t next_line_ = 0;
  int line_no_ = 0;
};

/// File name without folder (either separator) and without its last extension, upper case.
std::string DefaultModuleName(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  // Only the last extension goes: src/boot.v2.mca gives BOOT.V2.
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return name;
}

}  // namespace

// The limit is one variable for the whole process, so it applies to all sources assembled after
// the call.
void SetMaxRepeatedSource(uint64_t bytes) { max_repeated_source = bytes; }

std::string ObjectPath(const std::string& source) {
  size_t slash = source.find_last_of("\\/");
  size_t dot = source.rfind('.');
  // A dot in a folder name is not an extension: a.b/prog becomes a.b/prog.mco.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return source + ".mco";
  // An upper-case extension gets an upper-case one, so that TEMP.MCA gives TEMP.MCO on
  // file systems that tell case apart.
  std::string_view ext(source.c_str() + dot + 1);
  // Upper case here means no lower-case letter, so prog.1 gives prog.MCO as well, while an empty
  // extension, as in "prog.", gives prog.mco.
  bool upper = !ext.empty() && std::none_of(ext.begin(), ext.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  return source.substr(0, dot) + (upper ? ".MCO" : ".mco");
}

// Reads the whole source, assembles it into the object file beside it, and deletes that file again
// on any error after it was created. Fatal is returned only when the symbol table overflowed,
// which tells the caller to end the run.
Outcome AssembleFile(const std::string& source) {
  std::printf("\nProcessing file %s...\n", source.c_str());
  FILE* in = std::fopen(source.c_str(), "rb");
  if (!in) {
    std::printf("\nError: unable to open input file %s\n", source.c_str());
    return Outcome::Failed;
  }
  std::string text;
  char buf[1 << 16];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) text.append(buf, n);
  bool read_ok = !std::ferror(in);
  std::fclose(in);
  if (!read_ok) {
    std::printf("\nError: unable to open input file %s\n", source.c_str());
    return Outcome::Failed;
  }
  std::string object = ObjectPath(source);
  FILE* out = std::fopen(object.c_str(), "wb");
  if (!out) {
    std::printf("\nError: unable to create output file %s\n", object.c_str());
    return Outcome::Failed;
  }
  Output output(out);
  // Put in the buffer first so that it leads the file, ahead of the first module's head.
  output.w.bytes.assign(mco::kMagic, sizeof mco::kMagic);
  Stop stop;
  std::string name = DefaultModuleName(source);
  bool ok;
  if (name.size() > mca::kMaxToken) {
    stop.message = "\nError: module name longer than 255 characters\n";
    ok = false;
  } else {
    // The assembler holds views into text, which therefore has to stay unchanged until Run
    // returns.
    Assembler as(SplitLines(text), name, &output);
    ok = as.Run(&stop);
  }
  // This also catches a write that failed earlier during the second pass.
  if (ok && !output.Flush()) {
    stop.message = "\nError: unable to create output file " + object + "\n";
    ok = false;
  }
  // fclose stands first so that the file is closed even after an error. It can itself fail when it
  // writes out buffered bytes, and that counts as a failed output.
  if (std::fclose(out) != 0 && ok) {
    stop.message = "\nError: unable to create output file " + object + "\n";
    ok = false;
  }
  if (ok) return Outcome::Done;
  // Printed with fputs because the message can contain names from the source, where a percent sign
  // must not act as a format.
  std::fputs(stop.message.c_str(), stdout);
  std::remove(object.c_str());
  return stop.fatal ? Outcome::Fatal : Outcome::Failed;
}

}  // namespace asmolder
