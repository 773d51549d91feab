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
