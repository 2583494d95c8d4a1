// The shard cluster records (ShardCluster.h): their field tables are
// registered at start-up.
#include "ShardCluster.h"
