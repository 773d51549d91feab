/*
 * nn.h --
 *
 *	Two-layer perceptrons that score one feature frame per call, in three
 *	number formats sharing one layout: float, 16-bit weights and 8-bit
 *	weights (both with 16-bit arithmetic, the form the speech chips run).
 *	Weights of both layers lie in one array: the hidden rows (one weight
 *	per input, the last input being the bias unit), then the output rows
 *	(one weight per hidden unit, no bias).
 *
 *	A constant holds sizes, weights, tables and scales; a runtime made from
 *	it holds row pointers and activation buffers and points into the
 *	constant without owning it. The output-names descriptor maps net outputs
 *	onto the unit vector the searches read.
 *
 *	Fixed-point activations are Q12; fixed-point outputs are log scores,
 *	ln(p) * 1024, never below NN_LOG_FLOOR.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  NN_LOG_FLOOR = -11789,  ///< ln(0.00001) * 1024
  NN_TABLE_LENGTH = 64,
  NN_NO_UNIT = 0xFFFF
};

/// Float net constant ("nn/nnC").
typedef struct NnC {
  uint16_t sizes[3];  ///< inputs with the bias unit (I), hidden units (H), outputs (O)
  uint8_t flag;       ///< kept with the net, not read by it
  uint32_t nweights;  ///< I*H + H*O
  float *weights;
} NnC;

/// 16-bit net constant ("nn/innC"): weights are Q12 relative to their unit's scale.
typedef struct InnC {
  uint16_t sizes[3];
  uint16_t tableLength;  ///< 64
  uint16_t nscales;      ///< H + O
  uint32_t nweights;
  int16_t *hiddenTable;  ///< the sampled logistic
  int16_t *outputTable;  ///< the sampled log-logistic
  int16_t *scales;       ///< hidden units first, then output units
  int16_t *weights;
} InnC;

/// 8-bit net constant ("nn/cnnC"): as InnC with 8-bit weights.
typedef struct CnnC {
  uint16_t sizes[3];
  uint16_t tableLength;
  uint16_t nscales;
  uint32_t nweights;
  int16_t *hiddenTable;
  int16_t *outputTable;
  int16_t *scales;
  int8_t *weights;
} CnnC;

/// Float runtime ("nn/nn"); never serialised.
typedef struct Nn {
  const NnC *constant;
  const float **hiddenRows;  ///< H row pointers, then the O output row pointers
  const float **outputRows;
  float *io;      ///< max(I, O): inputs in, outputs out
  float *hidden;  ///< H
} Nn;

/// 16-bit runtime ("nn/inn").
typedef struct Inn {
  const InnC *constant;
  const int16_t **hiddenRows;
  const int16_t **outputRows;
  int16_t *io;
  int16_t *hidden;
  const int16_t *hiddenScales;
  const int16_t *outputScales;
} Inn;

/// 8-bit runtime ("nn/cnn").
typedef struct Cnn {
  const CnnC *constant;
  const int8_t **hiddenRows;
  const int8_t **outputRows;
  int16_t *io;
  int16_t *hidden;
  const int16_t *hiddenScales;
  const int16_t *outputScales;
} Cnn;

/// One descriptor phone ("nn/phone").
typedef struct NnPhone {
  uint16_t nleft;   ///< 0 or P + 1
  uint16_t nright;
  uint16_t unit;    ///< its own unit, NN_NO_UNIT for none
  uint16_t value;
  uint16_t mindur;  ///< default durations
  uint16_t maxdur;
  uint32_t name;    ///< offset into the phone-name pool
  uint16_t *left;   ///< entry j: unit after phone j; entry P: where the maximum goes
  uint16_t *right;
} NnPhone;

/// A mapped phone, another name for a phone ("nn/map").
typedef struct NnMap {
  uint32_t name;
  uint16_t target;
  uint16_t mindur;
  uint16_t maxdur;
} NnMap;

/// The net output-names descriptor ("nn/descript2").
typedef struct NnDescript2 {
  uint16_t nphones;  ///< P
  uint16_t nmaps;    ///< M
  NnPhone *phones;
  NnMap *maps;
  uint32_t phonePoolLength;
  char *phonePool;  ///< NUL-terminated names
  uint16_t spared;  ///< left alone by the byte-coded searches' speech-window penalty
  uint16_t nunits;  ///< U
  uint32_t *unitNames;  ///< U offsets into the unit-name pool
  uint32_t unitPoolLength;
  char *unitPool;
  uint16_t ncopies;   ///< C
  uint16_t *copies;   ///< source unit of each copy
  uint16_t firstCopy; ///< B: the net's outputs are the units below it
  uint16_t nextras;   ///< E, from B + C
} NnDescript2;

/// One node of a duration trie ("nn/durmodele").
typedef struct NnDurNode {
  uint16_t unit;
  uint16_t mindur;  ///< 0xFFFF unset
  uint16_t maxdur;
  uint16_t nchildren;
  uint32_t *children;  ///< node indices, sorted by their units
} NnDurNode;

/// Phone-duration model ("nn/durmodel"): nodes 0..U-1 root the backward
/// tries, U..2U-1 the forward ones.
typedef struct NnDurModel {
  uint32_t crc;  ///< NnNames_Crc of the descriptor it was made for
  uint32_t nnodes;
  uint16_t nunits;
  NnDurNode *nodes;
} NnDurModel;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- checks of records read from outside: NULL when sound, else what is wrong ---- */

const char *NnC_Check(const NnC *c);
const char *InnC_Check(const InnC *c);
const char *CnnC_Check(const CnnC *c);
const char *NnDescript2_Check(const NnDescript2 *d);
const char *NnDurModel_Check(const NnDurModel *m);

/* ---- runtimes (the constant must be sound) ---- */

Nn *Nn_New(const NnC *c);
Inn *Inn_New(const InnC *c);
Cnn *Cnn_New(const CnnC *c);
void Nn_Free(Nn *n);
void Inn_Free(Inn *n);
void Cnn_Free(Cnn *n);

/*
 * One frame: I-1 inputs in, O outputs left in the runtime's io buffer and
 * copied to out when given. A zero mask byte skips that output (0.5, or
 * NN_LOG_FLOOR in fixed point). The float-input forms of the fixed-point
 * nets saturate each input to 16 bits and return natural logarithms.
 */
void Nn_Forward(Nn *n, const float *in, float *out, const uint8_t *mask);
void Inn_Forward(Inn *n, const int16_t *in, int16_t *out, const uint8_t *mask);
void Cnn_Forward(Cnn *n, const int16_t *in, int16_t *out, const uint8_t *mask);
void Inn_ForwardFloat(Inn *n, const float *in, float *out, const uint8_t *mask);
void Cnn_ForwardFloat(Cnn *n, const float *in, float *out, const uint8_t *mask);

/// The activations of the fixed-point passes, over a 64-entry table.
int16_t Nn_HiddenActivation(const int16_t *table, int32_t x);
int16_t Nn_OutputActivation(const int16_t *table, int32_t x);

/* ---- conversions: new constants (xmalloc blocks), NULL when a weight is 64 or more ---- */

InnC *NnC_ToShort(const NnC *c);
CnnC *NnC_ToChar(const NnC *c);
CnnC *InnC_ToChar(const InnC *c);
void InnC_Free(InnC *c);
void CnnC_Free(CnnC *c);
/// Frees a float net or a descriptor with its arrays (xmalloc blocks, as the container layer makes them).
void NnC_Free(NnC *c);
void NnDescript2_Free(NnDescript2 *d);

/// Requantises both layers in place to bits (2..16); 1 for another count.
int Inn_Quantize(Inn *n, int bits);

/*
 * The unit vector (U entries, the net outputs first) completed in place:
 * copies, extras (floor when none are given), fill, context maxima.
 */
void Nn_ExpandOutputs(float *v, const NnDescript2 *d, const uint8_t *mask, const float *extras, float floor);
void Inn_ExpandOutputs(int16_t *v, const NnDescript2 *d, const uint8_t *mask, const int16_t *extras,
                       int16_t floor);
void Cnn_ExpandOutputs(int16_t *v, const NnDescript2 *d, const uint8_t *mask, const int16_t *extras,
                       int16_t floor);

/// The checksum that ties searches and duration models to their descriptor.
uint32_t NnNames_Crc(const NnDescript2 *d);

/* ---- duration model ---- */

NnDurModel *DurModel_New(const NnDescript2 *d);
void DurModel_Free(NnDurModel *m);
/// Inserts the unit sequence (forward or backward tries); 1 when a unit is U or more.
int DurModel_Add(NnDurModel *m, const uint16_t *units, int n, int forward, uint16_t mind, uint16_t maxd);
/// The sequence's node, or -1.
int64_t DurModel_Find(const NnDurModel *m, const uint16_t *units, int n, int forward);
/// Inner nodes without durations take the integer means of their children's.
void DurModel_Fill(NnDurModel *m);

#ifdef __cplusplus
}
#endif
