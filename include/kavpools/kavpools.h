/*
** kavpools.h -- the one contract between the kavpools module and its host.
**
** The module (libkavpools.so) knows nothing of files, terminals or CSV.  Every
** outside service reaches it through the service vector defined here, and every
** record the two sides exchange (parse result, option records, name lists,
** output attribute entries, variable records) is laid out here byte for byte.
** The offsets below are part of the contract: the module reads these records
** by their fixed offsets, so each one is pinned with a static assertion at the
** bottom of the file.  Fields named reserved* are free bytes inside a fixed
** layout; neither side gives them a meaning.
**
** Plain C so that both the C++ module and the C++ host include it unchanged.
*/
#ifndef KAVPOOLS_KAVPOOLS_H
#define KAVPOOLS_KAVPOOLS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- constants */

#define KAV_MESSAGE_SET 661          /* the procedure's message set */
#define KAV_HOST_MESSAGE_SET 129     /* the host's own set (parser set-up) */

/* The host's missing double.  Any double whose exponent bits are all ones
** counts as missing wherever the module tests for it. */
#define KAV_MISSING_BITS 0xFFFFD10000000000ull

/* Abort codes passed to host_end_step. */
#define KAV_END_INVALID_INPUT 1008   /* invalid input or option combination */
#define KAV_END_PARSER_SETUP 1012    /* a parser object could not be made */
#define KAV_END_NO_GRAMMAR_MEMORY 1016
#define KAV_END_BINDING_FAILED 1020  /* a read binding could not be begun */
#define KAV_END_OUT_OF_RANGE 3000    /* an option value out of range */
#define KAV_END_OUTPUT_FAILED 120    /* an output call failed */

/* Step return codes raised by the module. */
#define KAV_RC_WARNING 4
#define KAV_RC_GROUP_FAULT 108       /* a reader skipped a BY group */
#define KAV_RC_TOO_FEW_IMPUTATIONS 112

/* ------------------------------------------------------------ memory pools */

/* Pool allocation flags: the ones the module passes, by their use. */
#define KAV_POOL_ZERO 0x0002         /* the block is zero-filled */
#define KAV_POOL_BLOCK 0x2000        /* a step block; the module does not test it for null */
#define KAV_POOL_BLOCK_ZERO (KAV_POOL_BLOCK | KAV_POOL_ZERO)
#define KAV_POOL_MAY_FAIL 0x2004     /* the one request whose null result the module tests */
#define KAV_POOL_CREATE_ZEROED 0x1002 /* pool_create: every block of the pool zero-filled */
#define KAV_POOL_CREATE_BLOCK_SIZE 1024
#define KAV_POOL_FREE_FLAGS 4        /* pool_free: which -1, flags 4 */

/* The width of a name: variables, data-set members, levels and table texts
** are at most this many bytes, held blank-padded in buffers of this size. */
#define KAV_NAME_WIDTH 32

/* A host memory pool.  The first two words are its methods; the host's own
** bookkeeping follows them and is invisible to the module.  Everything a pool
** hands out is released when the pool goes, at the latest when the step ends. */
typedef struct KavMemPool KavMemPool;
struct KavMemPool {
  void *(*pool_alloc)(KavMemPool *pool, size_t size, int32_t flags);
  /* which: -1 or 0 (as the callers pass it); flags: 4 */
  void (*pool_free)(KavMemPool *pool, void *block, int32_t which, int32_t flags);
};

/* The running task: its pool outlives a single step's pools, and its
** procedure record holds the address of the procedure context record. */
typedef struct KavTaskProcRecord {
  void *context;                     /* the procedure context record */
} KavTaskProcRecord;

typedef struct KavTask {
  KavMemPool *pool;                  /* the task pool */
  KavTaskProcRecord *proc;           /* the task's procedure record */
} KavTask;

/* ------------------------------------------------------------ opaque handles */

typedef struct KavDataSet KavDataSet;    /* an opened data set of a step */
typedef struct KavBinding KavBinding;    /* a read binding of a data set */
typedef struct KavLabel KavLabel;        /* a name or label handle (kind 66) */

/* An output object.  The first word is its own method slot, through which
** an object can be invoked without naming its class (closing a group). */
typedef struct KavAttr KavAttr;
typedef struct KavObject KavObject;
struct KavObject {
  int32_t (*invoke)(KavObject *self, int32_t selector, int32_t count, KavAttr *attrs);
};

/* ---------------------------------------------------------------- messages */

/* One insertion of a message: a text (length, bytes), an integer, or a double. */
typedef enum KavInsertionKind {
  KAV_INSERT_TEXT = 1,
  KAV_INSERT_INT = 2,
  KAV_INSERT_DOUBLE = 3
} KavInsertionKind;

typedef struct KavInsertion {
  int32_t kind;                      /* KavInsertionKind */
  int32_t length;                    /* text: its length in bytes */
  const char *text;                  /* text: its bytes (not NUL-terminated) */
  int64_t integer;                   /* integer insertion */
  double real;                       /* double insertion */
} KavInsertion;

/* Floating-point conditions reported through the math error report. */
typedef enum KavMathCondition {
  KAV_MATH_OVERFLOW = 1,             /* floating-point overflow */
  KAV_MATH_DIVIDE_BY_ZERO = 2,
  KAV_MATH_INVALID = 3,              /* invalid operation */
  KAV_MATH_DOMAIN = 4                /* negative base with a non-integral power */
} KavMathCondition;

/* ------------------------------------------------------------ parse result */

/* The procedure context record (400 bytes), kept by the task for the running
** procedure.  The parser fills the statement list and the error code. */
typedef struct KavStatement KavStatement;
typedef struct KavProcContext {
  KavStatement *statements;          /*   0: statement list, PROC node first */
  uint8_t reserved8[16];
  int16_t parse_error;               /*  24: nonzero ends the step with it */
  uint8_t reserved26[214];
  uint64_t host_value_c;             /* 240: ctx_handle_c(0) */
  uint64_t host_value_b;             /* 248: ctx_handle_b(0) */
  uint64_t host_value_a;             /* 256: filled by ctx_handle_a */
  uint64_t host_value_d;             /* 264: ctx_handle_d(0) */
  uint8_t reserved272[40];
  uint8_t debug_syn;                 /* 312: "SYN" in the DEBUG setting */
  uint8_t debug_sem;                 /* 313: "SEM" in the DEBUG setting */
  uint8_t reserved314[86];
} KavProcContext;

/* PROC flag bytes of a statement node (proc_flags[0..3] at offsets 40..43). */
#define KAV_PROC0_DATA 0x40
#define KAV_PROC0_PARMS 0x20
#define KAV_PROC0_COVB 0x10
#define KAV_PROC0_XPXI 0x08
#define KAV_PROC0_PARMINFO 0x04
#define KAV_PROC0_WCOV 0x02
#define KAV_PROC0_BCOV 0x01
#define KAV_PROC1_TCOV 0x80
#define KAV_PROC1_MULT 0x40
#define KAV_PROC2_CLASSVAR_LEVEL 0x40
#define KAV_PROC2_CLASSVAR_CLASSVAL 0x20
#define KAV_PROC2_LINK_LOGIT 0x10
#define KAV_PROC2_LINK_GLOGIT 0x08
#define KAV_PROC3_EFFECTVAR_ROWCOL 0x10
/* TEST flag bytes (test_flags[0..1] at offsets 46..47). */
#define KAV_TEST0_WCOV 0x02
#define KAV_TEST0_BCOV 0x01
#define KAV_TEST1_TCOV 0x80
#define KAV_TEST1_MULT 0x40

/* One statement of a step, in source order (88 bytes). */
struct KavStatement {
  KavStatement *next;                /*   0: next node, null at the end */
  char keyword[8];                   /*   8: upper case, blank-padded */
  int32_t line;                      /*  16: source line of the keyword */
  int32_t column;                    /*  20: source column of the keyword */
  uint8_t reserved24[16];
  uint8_t proc_flags[4];             /*  40: KAV_PROC* bits */
  uint8_t reserved44[2];
  uint8_t test_flags[2];             /*  46: KAV_TEST* bits */
  uint8_t reserved48[32];
  void *options;                     /*  80: KavProcOptions or KavTestOptions */
};

/* A name list is a chain of chunks.  A chunk holds the items with indexes
** first_index .. last_index, packed from byte KAV_NAME_CHUNK_ITEMS on, each a
** length byte followed by that many characters. */
#define KAV_NAME_CHUNK_ITEMS 24
typedef struct KavNameChunk KavNameChunk;
struct KavNameChunk {
  int32_t item_bytes;                /*   0: bytes of item space after the header */
  int32_t used_bytes;                /*   4: bytes of it in use */
  KavNameChunk *next;                /*   8: next chunk, null at the end */
  int32_t first_index;               /*  16: index of the chunk's first item */
  int32_t last_index;                /*  20: index of its last item */
  /* items follow at byte 24 */
};

/* Finds item index of a name list: 0 with *text and *length set when the
** list holds it, 1 when the index lies beyond the list. */
static inline int32_t kav_name_list_item(const KavNameChunk *list, int32_t index, const char **text,
                                         int32_t *length) {
  const KavNameChunk *chunk = list;
  const uint8_t *item;
  int32_t i;
  while (chunk && index > chunk->last_index) chunk = chunk->next;
  if (!chunk || index < chunk->first_index) return 1;
  item = (const uint8_t *)chunk + KAV_NAME_CHUNK_ITEMS;
  for (i = chunk->first_index; i < index; ++i) item += 1 + item[0];
  *text = (const char *)(item + 1);
  *length = item[0];
  return 0;
}

/* A token list (MODELEFFECTS), read with parse_list_count/parse_list_item;
** the address of the field is the list. */
typedef struct KavTokenList {
  int32_t count;                     /*   0: number of items */
  int32_t reserved4;
  KavNameChunk *items;               /*   8: the items, as a name list */
  uint8_t reserved16[40];
} KavTokenList;

/* A data-set handle inside an option record (24 bytes). */
typedef struct KavDataSetRef {
  KavDataSet *ds;                    /* null when the option is absent */
  uint8_t reserved8[16];
} KavDataSetRef;

/* Option record of the PROC node; it also holds the step's single
** statements (VAR, CLASS, STDERR, MODELEFFECTS).  336 bytes. */
typedef struct KavProcOptions {
  uint8_t reserved0[32];
  int32_t n_var;                     /*  32 */
  uint8_t reserved36[4];
  KavNameChunk *var_names;           /*  40 */
  uint8_t reserved48[8];
  int32_t n_class;                   /*  56 */
  uint8_t reserved60[4];
  KavNameChunk *class_names;         /*  64 */
  uint8_t reserved72[8];
  int32_t n_stderr;                  /*  80 */
  uint8_t reserved84[4];
  int32_t *stderr_vars;              /*  88: variable numbers in the main input */
  KavTokenList model_effects;        /*  96 */
  KavDataSetRef data;                /* 152: DATA=, PARMS= or the default data set */
  KavDataSetRef covb;                /* 176 */
  KavDataSetRef xpxi;                /* 200 */
  KavDataSetRef parminfo;            /* 224 */
  uint8_t reserved248[16];
  uint8_t alpha_given;               /* 264 */
  uint8_t reserved265[7];
  double alpha;                      /* 272 */
  uint8_t reserved280[8];
  uint8_t edf_given;                 /* 288 */
  uint8_t reserved289[7];
  double edf;                        /* 296 */
  uint8_t reserved304[16];
  int32_t n_theta0;                  /* 320 */
  uint8_t reserved324[4];
  double *theta0;                    /* 328 */
} KavProcOptions;

/* TEST token codes. */
#define KAV_TEST_TERM 0              /* next name, next double as coefficient */
#define KAV_TEST_NOTHING (-1)
#define KAV_TEST_MINUS (-2)
#define KAV_TEST_CONSTANT (-3)       /* next double */
#define KAV_TEST_EQUALS (-4)
#define KAV_TEST_END_EQUATION (-5)   /* one double, unused */
/* One value of a coefficient list in braces after a term.  Its doubles sit
** after every double the codes above use, in order, so a reader that skips
** the code reads the others unchanged. */
#define KAV_TEST_COEFFICIENT (-6)

/* Option record of a TEST node (120 bytes). */
typedef struct KavTestOptions {
  uint8_t reserved0[32];
  int32_t n_tokens;                  /*  32 */
  uint8_t reserved36[4];
  int32_t *codes;                    /*  40 */
  uint8_t reserved48[16];
  KavNameChunk *names;               /*  64: the names of the term tokens, in order */
  uint8_t reserved72[16];
  double *numbers;                   /*  88 */
  uint8_t reserved96[16];
  const uint8_t *label;              /* 112: 16-bit length, then the text */
} KavTestOptions;

/* The grammar descriptor (328 bytes) the module hands to the host's parser.
** Nonterminal tables have one entry per nonterminal n at index n - 81;
** terminal tables one entry per terminal t at index t - 1. */
typedef struct KavGrammarDescriptor {
  int16_t one;                       /*   0: 1 */
  int16_t first_nonterminal;         /*   2: 81 */
  int16_t n_terminals;               /*   4: 80 */
  int16_t action_length;             /*   6: 600 */
  const int16_t *rhs;                /*   8: production right-hand sides */
  const int16_t *rhs_start;          /*  16: start of each production's record */
  const int16_t *lhs;                /*  24: left-hand side minus 81 */
  const int16_t *first_sets;         /*  32: 5 words per nonterminal: bit t-1 set when terminal t can begin it */
  const int16_t *first_production;   /*  40: per nonterminal, its first production (they are contiguous) */
  const int16_t *production_counts;  /*  48: per nonterminal, its number of productions */
  const int16_t *shortest_production;/*  56: per nonterminal, the production of its shortest sentence */
  const int16_t *shortest_lengths;   /*  64: per nonterminal, the tokens of its shortest sentence */
  const uint8_t *keywords;           /*  72: 80 records of length byte + text, then 0, 0 */
  const int16_t *keyword_offsets;    /*  80: byte offset of each keyword record */
  const int16_t *keyword_terminals;  /*  88: terminal number of each record */
  const uint8_t *terminal_kinds;     /*  96: per terminal, its kind (token class, punctuation, keyword, ...) */
  const uint8_t *primary_terminals;  /* 104: per terminal, the keyword it spells (itself unless an alternate) */
  const int16_t *derives_empty;      /* 112: per nonterminal, 1 when it can derive the empty text */
  const uint8_t *construct_texts;    /* 120: a 0, then 26 length-prefixed shortest texts of constructs */
  int16_t constants128[3];           /* 128: 127, 63, 64 */
  uint8_t reserved134[2];
  void *parser_object_b;             /* 136: created on first use */
  void *parser_object_a;             /* 144: created on first use */
  uint8_t reserved152[40];
  int16_t token_classes;             /* 192: 19 */
  uint8_t reserved194[54];
  uint64_t parser_default;           /* 248: filled on first use */
  uint8_t reserved256[64];
  uint8_t tail320[8];                /* 320: 0 */
} KavGrammarDescriptor;

/* ------------------------------------------------------- data-set records */

/* ds_info items. */
#define KAV_DS_TYPE 13               /* out: char[8], blank-padded */
#define KAV_DS_STATUS 23             /* out: int32 */
#define KAV_DS_VAR_COUNT 95          /* out: int32 */
#define KAV_DS_INFO_AREA 167         /* out: KavDataSetInfo */
#define KAV_DS_STATUS_MASK 0x803FFFFF /* status & mask == 1 is good */

/* The information area of a data set.  The name has room for any path a
** file can be opened by (PATH_MAX bytes). */
#define KAV_DATA_SET_NAME_MAX 4096
typedef struct KavDataSetInfo {
  int16_t name_length;               /* length of the data set's name */
  char name[KAV_DATA_SET_NAME_MAX];  /* the name as the user wrote it, whole */
  int32_t n_vars;
  int32_t reserved;
} KavDataSetInfo;

/* Variable types. */
#define KAV_VAR_NUMERIC 1
#define KAV_VAR_CHARACTER 2

/* A variable record (192 bytes), filled by var_info and var_attr_fill. */
typedef struct KavVarRecord {
  const char *name;                  /*   0 */
  int16_t name_length;               /*   8 */
  int16_t type;                      /*  10: KAV_VAR_NUMERIC or KAV_VAR_CHARACTER */
  int32_t length;                    /*  12: stored length in bytes */
  int32_t number;                    /*  16: variable number, from 1 */
  int32_t display_length;            /*  20: width of the formatted value */
  char format_name[KAV_NAME_WIDTH];  /*  24: blank when the variable has no format */
  int16_t format_width;              /*  56: 0 when it has none */
  int16_t format_decimals;           /*  58 */
  int32_t format_given;              /*  60: the second format field, 1 when formatted */
  const char *label;                 /*  64: null when none (after var_attr_fill) */
  int32_t label_length;              /*  72 */
  uint8_t reserved76[116];
} KavVarRecord;

/* bind_var widths and modes. */
#define KAV_BIND_DOUBLE 8
#define KAV_BIND_TEXT32 KAV_NAME_WIDTH
#define KAV_BIND_TEXT256 256
#define KAV_BIND_STORED 0            /* the stored value */
#define KAV_BIND_FORMATTED 4         /* the formatted value, as text */
#define KAV_BY_REWIND_GROUP 66       /* by_rewind: to the start of the current group */

/* ------------------------------------------------------------------- trees */

/* An ordered-tree node.  The module allocates nodes; the host links them. */
typedef struct KavTreeNode KavTreeNode;
struct KavTreeNode {
  KavTreeNode *left;                 /* host links */
  KavTreeNode *right;
  int32_t height;                    /* host balance */
  int32_t text_length;               /* length of text without trailing blanks */
  double key;                        /* numeric key */
  char text[KAV_NAME_WIDTH];         /* text key, blank-padded */
};

#define KAV_TREE_NUMERIC 1           /* keyed by key, numeric order */
#define KAV_TREE_TEXT32 2            /* keyed by the 32 text bytes, bytewise */

/* --------------------------------------------------------- output objects */

/* Attribute kinds. */
#define KAV_ATTR_INT 3               /* 32-bit at byte 8 */
#define KAV_ATTR_LABELS 6            /* label-array address at byte 8 */
#define KAV_ATTR_MATRIX 11           /* matrix address at byte 8 */
#define KAV_ATTR_OBJECT 12           /* object slot at byte 8 */
#define KAV_ATTR_INT_HIGH 13         /* 32-bit at byte 12 */
#define KAV_ATTR_BOUND 17            /* address of a bound value at byte 8 */
#define KAV_ATTR_TEXT 20             /* length at 16, address at 24 */
#define KAV_ATTR_HANDLE 66           /* name or label handle at byte 8 */

/* One output attribute entry (32 bytes). */
struct KavAttr {
  uint16_t number;                   /*  0: attribute number */
  uint8_t kind;                      /*  2: KAV_ATTR_* */
  uint8_t reserved3[5];
  union {
    int32_t words[2];                /*  8: words[0] kind 3, words[1] kind 13 */
    void *pointer;                   /*  8: kinds 6, 11, 12, 17, 66 */
  } value;
  int64_t text_length;               /* 16: kind 20 */
  const char *text;                  /* 24: kind 20 */
};

/* Selectors of the output objects' methods. */
typedef enum KavSelector {
  KAV_SEL_CLOSE_GROUP = 4,           /* group: close it */
  KAV_SEL_CREATE = 147,              /* root: a manager; manager: a table definition */
  KAV_SEL_END_DEFINITION = 298,      /* definition: no more columns */
  KAV_SEL_CLOSE_INSTANCE = 299,      /* definition: close its open instance */
  KAV_SEL_OPEN_GROUP = 300,          /* manager: open an output group */
  KAV_SEL_SET_DYNAMIC = 316,         /* definition: a dynamic variable of its template */
  KAV_SEL_EMIT_ROW = 329,            /* definition: one row of the bound values */
  KAV_SEL_ADD_COLUMN = 338,          /* definition: one column */
  KAV_SEL_MATRIX = 388,              /* manager: a packed symmetric matrix as a table */
  KAV_SEL_OPEN_INSTANCE = 422,       /* manager: an instance of a definition */
  KAV_SEL_RELEASE_INSTANCE = 428,    /* manager: give an instance back */
  KAV_SEL_MANAGER_PROPERTIES = 439   /* manager: its label, or the next group's title */
} KavSelector;

/* Attribute numbers (KavAttr.number). */
typedef enum KavAttrNumber {
  KAV_AN_INSTANCE = 0,               /* 422, 428: the instance; 422's second: the definition */
  KAV_AN_COLUMN_TYPE = 103,          /* 338: KAV_COLUMN_NUMERIC or KAV_COLUMN_CHARACTER */
  KAV_AN_MATRIX_STORAGE = 105,       /* 388: "sa", the packed lower triangle */
  KAV_AN_NAME = 138,                 /* table, column, matrix or group name */
  KAV_AN_CLASS = 143,                /* 147: "rpx" */
  KAV_AN_CREATED = 144,              /* 147, 300: the slot for the object created */
  KAV_AN_SUBCLASS = 146,             /* 147: "manager" or "data" */
  KAV_AN_MINUS_ONE = 148,            /* 147, 439: -1 */
  KAV_AN_MATRIX_LABEL = 267,         /* 388: the label again */
  KAV_AN_LIMIT_MARK_A = 272,         /* 338: 8 on a confidence-limit column */
  KAV_AN_MATRIX_ZERO = 278,          /* 388: 0 */
  KAV_AN_MATRIX_ONE = 280,           /* 388: 1 */
  KAV_AN_BOUND = 285,                /* 338: the address of the column's value */
  KAV_AN_GROUP_ONE = 286,            /* 300: 1 (kind 13) */
  KAV_AN_DYNAMIC_VALUE = 287,        /* 316: integer or handle */
  KAV_AN_GROUP_VARIABLE = 288,       /* 300: the name of the group's variable */
  KAV_AN_WIDTH = 289,                /* 338: a character column's width; 300: the group label's */
  KAV_AN_LABEL = 296,                /* table, column, matrix or group label */
  KAV_AN_CLOSED = 300,               /* 299: 1 */
  KAV_AN_DYNAMIC_NAME = 311,         /* 316: the dynamic variable */
  KAV_AN_LIMIT_MARK_B = 337,         /* 338: 3 on a confidence-limit column */
  KAV_AN_GROUP = 339,                /* 338: column group; 388, 422: template path */
  KAV_AN_MATRIX_ONE_B = 366,         /* 388: 1 */
  KAV_AN_MATRIX_TWO = 371,           /* 388: 2 */
  KAV_AN_MESSAGE_SET = 383,          /* 147: KAV_MESSAGE_SET */
  KAV_AN_MATRIX_VALUES = 389,        /* 388: the packed values */
  KAV_AN_MATRIX_ROWS = 390,
  KAV_AN_MATRIX_COLUMNS = 391,
  KAV_AN_COLUMN_LABELS = 399,        /* 388: label array of the columns */
  KAV_AN_COLUMN_LABEL_WIDTH = 400,
  KAV_AN_COLUMN_LABEL_DISTANCE = 401, /* bytes from one label to the next */
  KAV_AN_ROW_LABELS = 409,           /* 388: label array of the rows */
  KAV_AN_ROW_LABEL_WIDTH = 410,
  KAV_AN_ROW_LABEL_DISTANCE = 411,
  KAV_AN_PROPERTY = 440,             /* 439: 2 when the label is the next group's title */
  KAV_AN_LEVEL = 442,                /* 439: the level of the groups that follow */
  KAV_AN_GROUP_ORDINAL = 445,        /* 300: a TEST group's statement ordinal, from 1 */
  KAV_AN_MANAGER_LABEL = 577         /* 439: the label or title */
} KavAttrNumber;

#define KAV_PROPERTY_GROUP_TITLE 2   /* KAV_AN_PROPERTY: the label is the next group's title */

/* Column types (KAV_AN_COLUMN_TYPE). */
#define KAV_COLUMN_NUMERIC 5         /* a double */
#define KAV_COLUMN_CHARACTER 6       /* a blank-padded text of the column's width */

#define KAV_STATUS_NOT_FOUND ((int32_t)0x80008001) /* selector not in the class */

/* The one failing status of an output call that the step survives (the
** module reports it and goes on): 0x3F in bits 11..21 and 53 in bits 0..10. */
static inline int kav_status_tolerated(int32_t status) {
  const uint32_t bits = (uint32_t)status;
  return ((bits >> 11) & 0x7FFu) == 0x3Fu && (bits & 0x7FFu) == 53u;
}

/* ---------------------------------------------------------- service vector */

/* The tables of the service vector.  A call sets used[table] to 1, then
** calls the slot. */
typedef enum KavTable {
  KAV_TABLE_STEP = 0,
  KAV_TABLE_TASK,
  KAV_TABLE_MEMORY,
  KAV_TABLE_TEXT,
  KAV_TABLE_PARSER,
  KAV_TABLE_DATA,
  KAV_TABLE_OUTPUT,
  KAV_TABLE_TREE,
  KAV_TABLE_MATRIX,
  KAV_TABLE_COUNT
} KavTable;

/* Messages, step control, settings, math errors. */
typedef struct KavStepServices {
  void (*host_message)(int32_t set, int32_t number, int32_t count, const KavInsertion *insertions);
  /* Ends the step with code; never returns. */
  void (*host_end_step)(int32_t code, int32_t flags);
  void (*host_phase)(int32_t a, int32_t b);
  /* The text of a host setting ("DEBUG"); returns 0 and sets *text to null when none. */
  int32_t (*host_option_text)(const char *name, const char **text, int32_t *length);
  void (*host_report_status)(int32_t status);
  /* A floating-point condition met by the module; the step goes on. */
  void (*math_error)(int32_t condition, const char *where);
  void (*host_svc105)(void);
} KavStepServices;

/* The task and its context handles. */
typedef struct KavTaskServices {
  KavTask *(*task_current)(void);
  void (*ctx_register)(KavTask *task, KavTaskProcRecord *record);
  void (*ctx_handle_a)(KavTask *task, uint64_t *destination);
  uint64_t (*ctx_handle_b)(int32_t zero);
  uint64_t (*ctx_handle_c)(int32_t zero);
  uint64_t (*ctx_handle_d)(int32_t zero);
} KavTaskServices;

typedef struct KavMemoryServices {
  KavMemPool *(*pool_create)(int32_t zero, int32_t block_size, int32_t flags);
} KavMemoryServices;

/* The host's locale record: whether upcase must be used instead of the table. */
typedef struct KavLocale {
  int32_t use_upcase;
  const uint8_t *upper_table;        /* 256 bytes */
} KavLocale;

typedef struct KavTextServices {
  /* 0 when the two texts of length are equal. */
  int32_t (*text_compare)(const char *a, const char *b, int32_t length);
  /* Writes value in exactly width digits (zero-padded) at destination. */
  void (*int_to_text)(int32_t value, char *destination, int32_t width);
  /* Formats one integer with a printf-style format into width bytes, blank-padded. */
  void (*text_format)(char *destination, int32_t width, const char *format, int32_t value);
  int32_t (*name_service)(int32_t zero, char *text, int32_t length);
  void (*message_text)(int32_t set, int32_t number, const char **text, int32_t *length);
  int32_t (*message_to_buffer)(char *buffer, int32_t size, int32_t set, int32_t number, int32_t insertion);
  void (*upcase)(char *text, int32_t length);
  const KavLocale *(*locale)(void);
} KavTextServices;

typedef int32_t (*KavParserObjectMaker)(void **object, KavTask *task, void *loader_context);

typedef struct KavParserServices {
  int32_t (*call_protected)(KavParserObjectMaker maker, void **object, KavTask *task, void *loader_context);
  KavParserObjectMaker parser_obj_a;
  KavParserObjectMaker parser_obj_b;
  uint64_t (*parser_default)(void);
  int32_t (*parse_statements)(KavGrammarDescriptor *grammar, KavProcContext *context, int32_t debug_flags,
                              int32_t a, int32_t b, int32_t c);
  int32_t (*parse_list_count)(const KavTokenList *list);
  /* 0 when the item exists, 1 when the index lies beyond the list. */
  int32_t (*parse_list_item)(const KavTokenList *list, int32_t index, const char **text, int32_t *length);
} KavParserServices;

typedef struct KavDataServices {
  int32_t (*ds_info)(KavDataSet *ds, int32_t item, void *out);
  int32_t (*ds_prepare)(KavDataSet *ds);
  int32_t (*ds_start)(KavDataSet *ds);
  /* 1 when both handles are the same data set. */
  int32_t (*ds_compare)(KavDataSet *a, KavDataSet *b);
  int32_t (*var_find)(KavDataSet *ds, const char *name, int32_t length, int32_t *number, int32_t flags);
  int32_t (*var_info)(KavDataSet *ds, int32_t number, KavVarRecord *record);
  int32_t (*var_attr_fill)(KavDataSet *ds, int32_t number, KavVarRecord *record);
  int32_t (*bind_begin)(KavDataSet *ds, int32_t count, KavBinding **binding);
  int32_t (*bind_var)(KavBinding *binding, int32_t number, int32_t zero, void *destination, int32_t width,
                      int32_t mode, int32_t zero2, int32_t zero3);
  int32_t (*bind_end)(KavBinding *binding);
  int32_t (*bind_fetch)(KavBinding *binding, int32_t zero);
  /* 1 when a row of the current BY group was read, 0 at its end; *status
  ** nonzero when reading failed. */
  int32_t (*read_next)(KavDataSet *ds, int32_t *status);
  void (*read_error)(KavDataSet *ds, int32_t status);
  /* > 0 while a BY group follows. */
  int32_t (*by_next)(KavDataSet *ds);
  int32_t (*by_rewind)(KavDataSet *ds, int32_t how);
  /* nonzero when other has no group matching main's current group. */
  int32_t (*by_match)(KavDataSet *main_ds, KavDataSet *other);
} KavDataServices;

typedef struct KavOutputServices {
  int32_t (*rpx_open)(KavObject **root, int32_t zero);
  KavLabel *(*rpx_name)(const char *text, int32_t length);
  KavLabel *(*label_text)(int32_t set, int32_t number);
  KavLabel *(*label_from_message)(int32_t set, int32_t number, double insertion);
  int32_t (*obj_invoke)(KavObject *object, const void *cls, int32_t selector, int32_t count, KavAttr *attrs);
} KavOutputServices;

typedef struct KavTreeServices {
  /* Links node in; 1 when inserted, 0 when the key was present (node unused). */
  int32_t (*tree_insert)(KavTreeNode **root, KavTreeNode *node, int32_t kind);
  /* Writes the nodes in ascending key order; returns their number. */
  int32_t (*tree_to_list)(KavTreeNode *root, KavTreeNode **out, int32_t capacity);
} KavTreeServices;

typedef struct KavMatrixServices {
  /* Sweeps pivot k of the packed order-n matrix in place when acceptable
  ** under tolerance, changing flags[k] from '0'. */
  void (*mat_sweep)(double *packed, int32_t k, int32_t n, char *flags, double *work, double tolerance);
} KavMatrixServices;

/* The service vector. */
typedef struct KavHostVector {
  uint8_t used[KAV_TABLE_COUNT];     /* the used-group array */
  const KavStepServices *step;
  const KavTaskServices *task;
  const KavMemoryServices *memory;
  const KavTextServices *text;
  const KavParserServices *parser;
  const KavDataServices *data;
  const KavOutputServices *output;
  const KavTreeServices *tree;
  const KavMatrixServices *matrix;
} KavHostVector;

/* ------------------------------------------------------ image information */

/* The module descriptor (48 bytes). */
typedef struct KavModuleDescriptor {
  uint16_t zero;                     /*  0: 0 */
  uint16_t all_ones;                 /*  2: 0xFFFF */
  uint32_t size_a;                   /*  4: 1024 */
  uint32_t size_b;                   /*  8: 1024 */
  char name[12];                     /* 12: "kavpools", NUL-padded */
  void (*main_routine)(void);        /* 24: the procedure's main routine */
  uint32_t value32;                  /* 32: 3 */
  uint32_t value36;                  /* 36: 9683 */
  uint32_t value40;                  /* 40: 0x2043992C */
  uint32_t value44;                  /* 44: 15 */
} KavModuleDescriptor;

/* The image-information block (128 bytes), followed at once by the
** 208-byte version record. */
typedef struct KavImageInfo {
  char marker[24];                   /*   0: "KAV_Image_Information=" */
  uint64_t build_stamp;              /*  24 */
  char short_version[6];             /*  32: digit, point, two digits */
  char release[20];                  /*  38: 16 characters */
  char build_date[30];               /*  58: "Mon DD YYYY" */
  const KavModuleDescriptor *const *descriptors; /* 88: the list at offset 112 */
  const char *notice;                /*  96 */
  char list_version[8];              /* 104: "001" */
  const KavModuleDescriptor *descriptor_list[2]; /* 112: one descriptor, then 0 */
} KavImageInfo;

#define KAV_VERSION_SLOTS 26
typedef struct KavVersionRecord {
  const void *slot[KAV_VERSION_SLOTS]; /* slot 3 holds the build time as a value */
} KavVersionRecord;

typedef struct KavImage {
  KavImageInfo info;                 /* 0 */
  KavVersionRecord version;          /* 128 */
} KavImage;

/* Entry points of the module. */
const KavImageInfo *mcn_main(KavHostVector *vector, void *loader_context);
int32_t qxvercn1(void *buffer);
typedef const KavImageInfo *(*KavMcnMainFn)(KavHostVector *vector, void *loader_context);
typedef int32_t (*KavQxvercn1Fn)(void *buffer);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ------------------------------------------------------------ layout pins */

#ifdef __cplusplus
#define KAV_STATIC_ASSERT static_assert
#else
#define KAV_STATIC_ASSERT _Static_assert
#endif

KAV_STATIC_ASSERT(sizeof(void *) == 8, "the layouts assume 64-bit pointers");
KAV_STATIC_ASSERT(sizeof(KavProcContext) == 400, "procedure context record");
KAV_STATIC_ASSERT(offsetof(KavProcContext, parse_error) == 24, "parse error code");
KAV_STATIC_ASSERT(offsetof(KavProcContext, host_value_c) == 240, "context values");
KAV_STATIC_ASSERT(offsetof(KavProcContext, host_value_a) == 256, "context values");
KAV_STATIC_ASSERT(offsetof(KavProcContext, debug_syn) == 312, "SYN flag");
KAV_STATIC_ASSERT(offsetof(KavProcContext, debug_sem) == 313, "SEM flag");
KAV_STATIC_ASSERT(sizeof(KavStatement) == 88, "statement node");
KAV_STATIC_ASSERT(offsetof(KavStatement, keyword) == 8, "statement keyword");
KAV_STATIC_ASSERT(offsetof(KavStatement, proc_flags) == 40, "PROC flags");
KAV_STATIC_ASSERT(offsetof(KavStatement, test_flags) == 46, "TEST flags");
KAV_STATIC_ASSERT(offsetof(KavStatement, options) == 80, "option record");
KAV_STATIC_ASSERT(sizeof(KavNameChunk) == KAV_NAME_CHUNK_ITEMS, "name chunk header");
KAV_STATIC_ASSERT(offsetof(KavNameChunk, next) == 8, "next chunk");
KAV_STATIC_ASSERT(offsetof(KavNameChunk, last_index) == 20, "last index");
KAV_STATIC_ASSERT(sizeof(KavTokenList) == 56, "token list header");
KAV_STATIC_ASSERT(sizeof(KavDataSetRef) == 24, "data-set handle field");
KAV_STATIC_ASSERT(offsetof(KavProcOptions, n_var) == 32, "VAR count");
KAV_STATIC_ASSERT(offsetof(KavProcOptions, var_names) == 40, "VAR names");
KAV_STATIC_ASSERT(offsetof(KavProcOptions, n_class) == 56, "CLASS count");
KAV_STATIC_ASSERT(offsetof(KavProcOptions, class_names) == 64, "CLASS names");
KAV_STATIC_ASSERT(offsetof(KavProcOptions, n_stderr) == 80, "STDERR count");
KAV_STATIC_ASSERT(offsetof(KavProcOptions, stderr_vars) == 88, "STDERR numbers");
KAV_STATIC_ASSERT(offsetof(KavProcOptions, model_effects) == 96, "MODELEFFECTS list");
KAV_STATIC_ASSERT(offsetof(KavProcOptions, data) == 152, "main data set");
KAV_STATIC_ASSERT(offsetof(KavProcOptions, covb) == 176, "COVB=");
KAV_STATIC_ASSERT(offsetof(KavProcOptions, xpxi) == 200, "XPXI=");
KAV_STATIC_ASSERT(offsetof(KavProcOptions, parminfo) == 224, "PARMINFO=");
KAV_STATIC_ASSERT(offsetof(KavProcOptions, alpha_given) == 264, "ALPHA= given");
KAV_STATIC_ASSERT(offsetof(KavProcOptions, alpha) == 272, "ALPHA= value");
KAV_STATIC_ASSERT(offsetof(KavProcOptions, edf_given) == 288, "EDF= given");
KAV_STATIC_ASSERT(offsetof(KavProcOptions, edf) == 296, "EDF= value");
KAV_STATIC_ASSERT(offsetof(KavProcOptions, n_theta0) == 320, "THETA0= count");
KAV_STATIC_ASSERT(offsetof(KavProcOptions, theta0) == 328, "THETA0= values");
KAV_STATIC_ASSERT(offsetof(KavTestOptions, n_tokens) == 32, "TEST token count");
KAV_STATIC_ASSERT(offsetof(KavTestOptions, codes) == 40, "TEST codes");
KAV_STATIC_ASSERT(offsetof(KavTestOptions, names) == 64, "TEST names");
KAV_STATIC_ASSERT(offsetof(KavTestOptions, numbers) == 88, "TEST numbers");
KAV_STATIC_ASSERT(offsetof(KavTestOptions, label) == 112, "TEST label");
KAV_STATIC_ASSERT(sizeof(KavGrammarDescriptor) == 328, "grammar descriptor");
KAV_STATIC_ASSERT(offsetof(KavGrammarDescriptor, rhs) == 8, "grammar tables");
KAV_STATIC_ASSERT(offsetof(KavGrammarDescriptor, keywords) == 72, "keyword list");
KAV_STATIC_ASSERT(offsetof(KavGrammarDescriptor, construct_texts) == 120, "construct texts");
KAV_STATIC_ASSERT(offsetof(KavGrammarDescriptor, constants128) == 128, "grammar constants");
KAV_STATIC_ASSERT(offsetof(KavGrammarDescriptor, parser_object_b) == 136, "parser object");
KAV_STATIC_ASSERT(offsetof(KavGrammarDescriptor, parser_object_a) == 144, "parser object");
KAV_STATIC_ASSERT(offsetof(KavGrammarDescriptor, token_classes) == 192, "token classes");
KAV_STATIC_ASSERT(offsetof(KavGrammarDescriptor, parser_default) == 248, "parser default");
KAV_STATIC_ASSERT(offsetof(KavGrammarDescriptor, tail320) == 320, "descriptor tail");
KAV_STATIC_ASSERT(sizeof(KavVarRecord) == 192, "variable record");
KAV_STATIC_ASSERT(sizeof(KavAttr) == 32, "attribute entry");
KAV_STATIC_ASSERT(offsetof(KavAttr, kind) == 2, "attribute kind");
KAV_STATIC_ASSERT(offsetof(KavAttr, value) == 8, "attribute value");
KAV_STATIC_ASSERT(offsetof(KavAttr, text_length) == 16, "attribute text length");
KAV_STATIC_ASSERT(offsetof(KavAttr, text) == 24, "attribute text");
KAV_STATIC_ASSERT(sizeof(KavModuleDescriptor) == 48, "module descriptor");
KAV_STATIC_ASSERT(offsetof(KavModuleDescriptor, name) == 12, "module name");
KAV_STATIC_ASSERT(offsetof(KavModuleDescriptor, main_routine) == 24, "main routine");
KAV_STATIC_ASSERT(offsetof(KavModuleDescriptor, value32) == 32, "descriptor values");
KAV_STATIC_ASSERT(sizeof(KavImageInfo) == 128, "image-information block");
KAV_STATIC_ASSERT(offsetof(KavImageInfo, build_stamp) == 24, "build stamp");
KAV_STATIC_ASSERT(offsetof(KavImageInfo, short_version) == 32, "short version");
KAV_STATIC_ASSERT(offsetof(KavImageInfo, release) == 38, "release text");
KAV_STATIC_ASSERT(offsetof(KavImageInfo, build_date) == 58, "build date");
KAV_STATIC_ASSERT(offsetof(KavImageInfo, descriptors) == 88, "descriptor list pointer");
KAV_STATIC_ASSERT(offsetof(KavImageInfo, notice) == 96, "notice");
KAV_STATIC_ASSERT(offsetof(KavImageInfo, list_version) == 104, "list version");
KAV_STATIC_ASSERT(offsetof(KavImageInfo, descriptor_list) == 112, "descriptor list");
KAV_STATIC_ASSERT(sizeof(KavVersionRecord) == 208, "version record");
KAV_STATIC_ASSERT(offsetof(KavImage, version) == 128, "version record follows the block");

#endif /* KAVPOOLS_KAVPOOLS_H */
