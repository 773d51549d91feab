// The engine commands' argument parser.
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "cmds.h"

namespace {

// Checked before a specifier is added, so a ninth is accepted and a tenth is a format error.
constexpr size_t kMaxFlagSpecs = 9;

/// One specifier of the format and where its value goes.
struct Spec {
  // Points into the list held by FormatList, as Item::name does, so neither may outlive it.
  const char *word;  // as written, for messages
  char prefix;
  char type;
  void *value = nullptr;
  // Stays null unless the prefix asks for an indicator; SetGiven relies on that.
  int *indicator = nullptr;
  Tcl_Obj *const **listPos = nullptr;

  bool Required() const { return prefix == '%' || prefix == '^'; }
  bool HasIndicator() const { return prefix == '^' || prefix == '!'; }
};

/// A flag with its specifiers, or a positional parameter with its one.
struct Item {
  const char *name;
  bool flag;
  std::vector<Spec> specs;
};

enum class Outcome { kOk, kStop, kMissing, kError };

bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Digits count too, so "-5" has the shape of a flag, while "-" and "--" do not.
bool FlagShaped(const char *w) { return w[0] == '-' && IsAsciiAlnum(w[1]); }

// The test for an empty word is needed because strchr also finds the terminating null. The test of
// w[1] guarantees AddSpec a type letter.
bool SpecShaped(const char *w) { return w[0] != '\0' && strchr("%^?!", w[0]) && w[1] != '\0'; }

// Holds the split format for the whole call: names point into it.
class FormatList {
 public:
  explicit FormatList(const char *format) : obj_(Tcl_NewStringObj(format, -1)) {
    Tcl_IncrRefCount(obj_);
  }
  ~FormatList() { Tcl_DecrRefCount(obj_); }
  FormatList(const FormatList &) = delete;
  FormatList &operator=(const FormatList &) = delete;
  bool Split(Tcl_Interp *interp, std::vector<const char *> *words) {
    int n;
    Tcl_Obj **elems;
    // The words stay owned by the elements of obj_, which is why the object is kept until the
    // parse ends.
    if (Tcl_ListObjGetElements(interp, obj_, &n, &elems) != TCL_OK) return false;
    for (int i = 0; i < n; i++) words->push_back(Tcl_GetString(elems[i]));
    return true;
  }

 private:
  Tcl_Obj *obj_;
};

void AppendText(Tcl_Interp *interp, const std::string &text) {
  Tcl_AppendResult(interp, text.c_str(), static_cast<char *>(nullptr));
}

std::string Quoted(const char *s) { return std::string("\"") + s + "\""; }

// Checks one specifier word of an item and adds it. optional tracks whether
// an optional specifier came before, within a flag or across positionals.
bool AddSpec(Tcl_Interp *interp, Item *item, const char *word, const char *kind,
             const char *validTypes, bool *optional) {
  Spec s{word, word[0], word[1]};
  // Words are matched from left to right, so a required value after an omitted one could not be
  // told apart. The final check in Cmds_ParseArgs relies on this order as well.
  if (s.Required() && *optional) {
    AppendText(interp, kind + Quoted(item->name) +
                           ": required arguments may not follow optional ones");
    return false;
  }
  if (!strchr(validTypes, s.type)) {
    AppendText(interp, kind + Quoted(item->name) + ": " + word + " is not a valid specifier");
    return false;
  }
  *optional = *optional || !s.Required();
  item->specs.push_back(s);
  return true;
}

// Reads the format into items; on error the interpreter result holds the
// format-error prefix and the reason.
bool ReadFormat(Tcl_Interp *interp, const char *format, const std::vector<const char *> &w,
                std::vector<Item> *items) {
  // Set before any check so that each error only appends its reason. When the format is good, the
  // caller clears this text.
  Tcl_SetObjResult(interp, Tcl_ObjPrintf("Cmds_ParseArgs format string: \"%s\" ", format));
  bool positionalOptional = false;
  size_t i = 0;
  while (i < w.size()) {
    Item item{w[i], FlagShaped(w[i]), {}};
    i++;
    if (item.flag) {
      if (i >= w.size()) {
        AppendText(interp, "last flag has no format specifier!");
        return false;
      }
      // Starts afresh for each flag, whereas positionalOptional runs across the whole format.
      bool optional = false;
      // A flag takes specifiers up to the first word without their shape, which then starts the
      // next item.
      for (; i < w.size() && SpecShaped(w[i]); i++) {
        if (item.specs.size() == kMaxFlagSpecs) {
          AppendText(interp, "too many format specifiers! (max 9)");
          return false;
        }
        if (!AddSpec(interp, &item, w[i], " flag ", "nifds", &optional)) return false;
      }
      if (item.specs.empty()) {
        AppendText(interp, "flags take at least one format spec");
        return false;
      }
    } else {
      if (i >= w.size() || !SpecShaped(w[i])) {
        AppendText(interp,
                   "positional parameter " + Quoted(item.name) + " has no format specifier");
        return false;
      }
      if (!AddSpec(interp, &item, w[i], " parameter ", "ifdsl", &positionalOptional)) {
        return false;
      }
      i++;
    }
    items->push_back(std::move(item));
  }
  return true;
}

// Walks the specifiers in format order, taking from ap exactly what the header describes. It runs
// after the whole format has been accepted, so a format error fetches no argument. A mismatch
// between the format and the caller's pointers cannot be detected here.
void AssignDestinations(std::vector<Item> *items, va_list ap) {
  for (Item &item : *items) {
    for (Spec &s : item.specs) {
      s.value = va_arg(ap, void *);
      if (s.HasIndicator()) {
        s.indicator = va_arg(ap, int *);
        *s.indicator = 0;
      }
      if (s.type == 'l') {
        s.listPos = va_arg(ap, Tcl_Obj *const **);
        *s.listPos = nullptr;
      }
      // Cleared here because an absent flag never reaches ParseOne; other values keep the caller's
      // defaults.
      if (s.type == 'n') *static_cast<int *>(s.value) = 0;
    }
  }
}

void SetGiven(const Spec &s) {
  if (s.indicator != nullptr) *s.indicator = 1;
}

// Parses one specifier at word k; *used tells how many words it took.
Outcome ParseOne(Tcl_Interp *interp, const Spec &s, int k, int objc, Tcl_Obj *const objv[],
                 int *used) {
  *used = 0;
  // Type n needs no word, so a flag such as "-full" may be the last one on the line.
  if (k >= objc && s.type != 'n') return s.Required() ? Outcome::kMissing : Outcome::kStop;
  switch (s.type) {
    case 'n':
      *static_cast<int *>(s.value) = 1;
      break;
    case 's':
      *static_cast<const char **>(s.value) = Tcl_GetString(objv[k]);
      *used = 1;
      break;
    case 'i': {
      // Converted into a local first, so a failed conversion leaves the caller's default
      // untouched.
      int v;
      if (Tcl_GetIntFromObj(interp, objv[k], &v) != TCL_OK) {
        if (s.Required()) return Outcome::kError;
        // An optional value that does not convert is no error: the message is dropped and the word
        // is left for whatever comes next.
        Tcl_ResetResult(interp);
        return Outcome::kStop;
      }
      *static_cast<int *>(s.value) = v;
      *used = 1;
      break;
    }
    case 'f':
    case 'd': {
      double v;
      if (Tcl_GetDoubleFromObj(interp, objv[k], &v) != TCL_OK) {
        if (s.Required()) return Outcome::kError;
        Tcl_ResetResult(interp);
        return Outcome::kStop;
      }
      if (s.type == 'f') {
        *static_cast<float *>(s.value) = static_cast<float>(v);
      } else {
        *static_cast<double *>(s.value) = v;
      }
      *used = 1;
      break;
    }
    case 'l':
      *static_cast<int *>(s.value) = objc - k;
      *s.listPos = objv + k;
      *used = objc - k;
      break;
  }
  SetGiven(s);
  return Outcome::kOk;
}

// Appends " " and s as a list element.
void AppendElement(std::string *out, const char *s) {
  int flags = TCL_DONT_QUOTE_HASH;
  int size = Tcl_ScanElement(s, &flags);
  // One extra byte for the null that Tcl_ConvertElement writes; the length it returns does not
  // include it.
  std::string element(static_cast<size_t>(size) + 1, '\0');
  int len = Tcl_ConvertElement(s, element.data(), flags | TCL_DONT_QUOTE_HASH);
  out->push_back(' ');
  out->append(element.data(), static_cast<size_t>(len));
}

const char *UsageWord(char type) {
  switch (type) {
    case 's': return "string";
    case 'i': return "int";
    case 'f': return "float";
    case 'd': return "double";
    default: return "...";
  }
}

// Builds the usage text from the parsed items, flags first and positionals after them, whatever
// their order in the format. With "-seed %i -int %n from ?d" the command random gives "random
// ?-seed int? ?-int? ?from?".
int WrongArgs(Tcl_Interp *interp, int first, int objc, Tcl_Obj *const objv[],
              const std::vector<Item> &items) {
  std::string msg = "wrong # args: should be \"";
  if (objc > 0) msg += Tcl_GetString(objv[0]);
  for (int j = 1; j < first && j < objc; j++) AppendElement(&msg, Tcl_GetString(objv[j]));
  for (const Item &item : items) {
    if (!item.flag) continue;
    msg += " ?";
    msg += item.name;
    for (const Spec &s : item.specs) {
      // A presence flag takes no word, so its name alone is shown.
      if (s.type == 'n') continue;
      std::string word = UsageWord(s.type);
      if (!s.Required()) word = "?" + word + "?";
      AppendElement(&msg, word.c_str());
    }
    msg += "?";
  }
  for (const Item &item : items) {
    if (item.flag) continue;
    std::string name = item.name;
    // ReadFormat gives each positional exactly one specifier, so the first element exists.
    if (!item.specs[0].Required()) name = "?" + name + "?";
    AppendElement(&msg, name.c_str());
  }
  msg += "\"";
  Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.c_str(), -1));
  Tcl_SetErrorCode(interp, "TCL", "WRONGARGS", static_cast<char *>(nullptr));
  return TCL_ERROR;
}

int BadFlag(Tcl_Interp *interp, const char *word, const std::vector<Item> &items) {
  std::vector<const char *> flags;
  for (const Item &item : items) {
    if (item.flag) flags.push_back(item.name);
  }
  std::string msg = "bad flag " + Quoted(word);
  if (!flags.empty()) {
    msg += " should be ";
    for (size_t i = 0; i < flags.size(); i++) {
      // Two flags read "-a, or -b" and three read "-a, -b, or -c".
      if (i > 0) msg += i + 1 == flags.size() ? ", or " : ", ";
      msg += flags[i];
    }
  }
  msg += ".";
  Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.c_str(), -1));
  return TCL_ERROR;
}

}  // namespace

// Works in three steps: the format is split and checked, the destinations are bound to its
// specifiers, and the words are then read from left to right. Flags may stand between positionals
// until "--" appears. The format is parsed again on each call, and nothing is kept afterwards.
int Cmds_ParseArgs(Tcl_Interp *interp, int first, int objc, Tcl_Obj *const objv[],
                   const char *format, ...) {
  FormatList list(format);
  std::vector<const char *> words;
  if (!list.Split(interp, &words)) return TCL_ERROR;
  std::vector<Item> items;
  if (!ReadFormat(interp, format, words, &items)) return TCL_ERROR;
  va_list ap;
  va_start(ap, format);
  AssignDestinations(&items, ap);
  va_end(ap);
  Tcl_ResetResult(interp);

  // These pointers refer to elements of items, which must not grow from here on.
  std::vector<const Item *> positionals;
  for (const Item &item : items) {
    if (!item.flag) positionals.push_back(&item);
  }
  size_t nextPositional = 0;
  bool flagsAllowed = true;
  int k = first;
  while (k < objc) {
    const char *word = Tcl_GetString(objv[k]);
    if (flagsAllowed && FlagShaped(word)) {
      const Item *flag = nullptr;
      for (const Item &item : items) {
        if (item.flag && strcmp(item.name, word) == 0) {
          flag = &item;
          break;
        }
      }
      if (flag == nullptr) return BadFlag(interp, word, items);
      k++;
      // The words after a flag are taken without a look at their shape, so "-seed -5" reads -5 as
      // the value.
      for (const Spec &s : flag->specs) {
        int used;
        Outcome o = ParseOne(interp, s, k, objc, objv, &used);
        if (o == Outcome::kMissing) return WrongArgs(interp, first, objc, objv, items);
        if (o == Outcome::kError) return TCL_ERROR;
        // The specifiers left are optional too, so the flag ends here and the outer loop looks at
        // the same word again.
        if (o == Outcome::kStop) break;
        k += used;
      }
      continue;
    }
    // Tested before the word is read, so a surplus word gives the usage message.
    if (nextPositional >= positionals.size()) return WrongArgs(interp, first, objc, objv, items);
    if (strcmp(word, "--") == 0) {
      // Ends the flags; never a value.
      flagsAllowed = false;
      k++;
      continue;
    }
    int used;
    Outcome o = ParseOne(interp, positionals[nextPositional]->specs[0], k, objc, objv, &used);
    if (o == Outcome::kMissing) return WrongArgs(interp, first, objc, objv, items);
    if (o == Outcome::kError) return TCL_ERROR;
    // A skipped optional parameter has used 0, so the same word is offered to the next one. With
    // "from ?d name ?s" the word "abc" fails as from and is stored as name.
    k += used;
    nextPositional++;
  }
  // Testing the next parameter is enough: if it is optional, those after it are optional as well.
  if (nextPositional < positionals.size() && positionals[nextPositional]->specs[0].Required()) {
    return WrongArgs(interp, first, objc, objv, items);
  }
  return TCL_OK;
}
