// Small layer III tables:
//  - pretab, ISO/IEC 11172-3 Annex B, Table 3-B.6 ("Layer III preemphasis");
//  - slen1/slen2 of scalefac_compress, ISO/IEC 11172-3 clause 2.4.2.7;
//  - number of scalefactors per partition for the lower sampling frequencies, ISO/IEC 13818-3
//    clause 2.4.3.2 (Table "nr_of_sfb_block"), by [partition set][block kind][partition], block
//    kind 0 long, 1 short, 2 mixed;
//  - alias-reduction coefficients c_i, ISO/IEC 11172-3 Annex B, Table 3-B.9.
#include "tables.h"

namespace garnet::tab {

const uint8_t kPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

const uint8_t kSlen[2][16] = {
    {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
    {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3},
};

const uint8_t kLsfPartitions[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},
    {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}},
    {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},
    {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
};

const double kAliasC[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};

}  // namespace garnet::tab
