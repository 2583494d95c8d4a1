// The token store's inline accessors against direct member access, and
// protobuf's reflection (Reflection::GetInt32 / SetInt32 on a dynamic
// message of the same three fields) as the peer of the INT get and set.
// Counter allocs_per_element: the tracked allocator's calls per record
// visited (goal 0).
#include <benchmark/benchmark.h>

#include <stddef.h>
#include <string.h>

#include <memory>
#include <vector>

#pragma push_macro("_WIN32")
#undef _WIN32
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>
#pragma pop_macro("_WIN32")

#include "earray.h"
#include "hk_bench.h"
#include "tokenstore.h"

namespace {

// The benchmarks pass each accessor a row pointer and that row's number, so the row order i, f, s
// in the parse table has to stay in step with the 0, 1 and 2 used in the loops. The member order
// here may change freely, since the rows take their positions from offsetof.
struct BenchRec {
	int i;
	float f;
	const char *s;
};

#define END_ROW { "", 0, 0, 0, NULL, 0, NULL }
// clang-format off
ParseTable parse_BenchRec[] = {
	{ "i", TOK_INT_X, offsetof(BenchRec, i), 0, NULL, 0, NULL },
	{ "f", TOK_F32_X, offsetof(BenchRec, f), 0, NULL, 0, NULL },
	{ "s", TOK_STRING_X | TOK_INDIRECT | TOK_POOL_STRING, offsetof(BenchRec, s), 0, NULL, 0, NULL },
	END_ROW,
};
// clang-format on

const int kCount = hkBenchN(1000000, 10000);
// The loops tell the two texts apart by address, not by content, so a record's pointer has to be
// one of these two. Both are string literals, so swapping them in a record neither allocates nor
// frees.
const char *const kTexts[2] = {"first", "second"};

// Call it after the timed loop, when state.iterations() holds the final count. With 2 iterations
// over 1000000 records, 500000 allocator calls give 500000 / 2000000 = 0.25. The division is done
// in double, so a count below one per record does not round to 0.
benchmark::Counter allocsPerElement(const benchmark::State &state, long allocs)
{
	return benchmark::Counter((double)allocs / ((double)state.iterations() * kCount));
}

// Built on the first call and shared by the direct and token store benchmarks, which write to it.
// Values therefore carry over from one benchmark to the next. Callers fetch it before their timed
// loop, which keeps the fill out of the measurement.
std::vector<BenchRec> &records()
{
	static std::vector<BenchRec> r(kCount, BenchRec{1, 1.0f, kTexts[0]});
	return r;
}

void BM_Direct(benchmark::State &state)
{
	std::vector<BenchRec> &r = records();
	for (auto _ : state) {
		int sum = 0;
		float fsum = 0;
		for (int k = 0; k < kCount; k++) {
			BenchRec *p = &r[k];
			// Hides the pointer's origin from the compiler, so it cannot merge or vectorise the
			// work across records. The token store loops do the same, which keeps the two sides
			// comparable.
			benchmark::DoNotOptimize(p);
			sum += p->i;
			// Storing the running sum makes each write depend on the reads before it, so the reads
			// cannot be dropped.
			p->i = sum;
			fsum += p->f;
			p->f = fsum;
			const char *s = p->s;
			p->s = s == kTexts[0] ? kTexts[1] : kTexts[0];
		}
		benchmark::DoNotOptimize(sum);
		benchmark::DoNotOptimize(fsum);
	}
	state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Direct)->Unit(benchmark::kMillisecond);

void BM_TokenStoreInline(benchmark::State &state)
{
	std::vector<BenchRec> &r = records();
	ParseTable *tpi = parse_BenchRec;
	// Started after records() has returned and stopped right after the loop, so the set-up is not
	// counted.
	HkAllocCounter counter;
	for (auto _ : state) {
		int sum = 0;
		float fsum = 0;
		int err = 1;
		for (int k = 0; k < kCount; k++) {
			BenchRec *p = &r[k];
			benchmark::DoNotOptimize(p);
			sum += TokenStoreGetInt_inline(tpi, &tpi[0], 0, p, 0, &err);
			TokenStoreSetInt_inline(tpi, &tpi[0], 0, p, 0, sum, &err, NULL);
			fsum += TokenStoreGetF32_inline(tpi, &tpi[1], 1, p, 0, &err);
			TokenStoreSetF32_inline(tpi, &tpi[1], 1, p, 0, fsum, &err, NULL);
			const char *s = TokenStoreGetString_inline(tpi, &tpi[2], 2, p, 0, &err);
			// The cast drops the const of the literals to fit the setter's pointer argument. The
			// choice is the same address toggle as in BM_Direct.
			TokenStoreSetPointer_inline(tpi, &tpi[2], 2, p, 0, (void *)(s == kTexts[0] ? kTexts[1] : kTexts[0]), &err);
		}
		benchmark::DoNotOptimize(sum);
		benchmark::DoNotOptimize(fsum);
	}
	state.counters["allocs_per_element"] = allocsPerElement(state, counter.stop());
	state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_TokenStoreInline)->Unit(benchmark::kMillisecond);

// The baseline for the integer pair alone, because the protobuf peer touches just that field.
void BM_DirectInt(benchmark::State &state)
{
	std::vector<BenchRec> &r = records();
	for (auto _ : state) {
		int sum = 0;
		for (int k = 0; k < kCount; k++) {
			BenchRec *p = &r[k];
			benchmark::DoNotOptimize(p);
			sum += p->i;
			p->i = sum;
		}
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_DirectInt)->Unit(benchmark::kMillisecond);

void BM_TokenStoreInlineInt(benchmark::State &state)
{
	std::vector<BenchRec> &r = records();
	ParseTable *tpi = parse_BenchRec;
	HkAllocCounter counter;
	for (auto _ : state) {
		int sum = 0;
		int err = 1;
		for (int k = 0; k < kCount; k++) {
			BenchRec *p = &r[k];
			benchmark::DoNotOptimize(p);
			sum += TokenStoreGetInt_inline(tpi, &tpi[0], 0, p, 0, &err);
			TokenStoreSetInt_inline(tpi, &tpi[0], 0, p, 0, sum, &err, NULL);
		}
		benchmark::DoNotOptimize(sum);
	}
	state.counters["allocs_per_element"] = allocsPerElement(state, counter.stop());
	state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_TokenStoreInlineInt)->Unit(benchmark::kMillisecond);

// The protobuf peer: a dynamic message with the same three fields.
struct Proto {
	// Members are destroyed in reverse order: the messages go first, then the factory that made
	// their types, then the pool that owns the descriptors. Moving the pool or the factory below
	// the messages would break that.
	google::protobuf::DescriptorPool pool;
	google::protobuf::DynamicMessageFactory factory;
	const google::protobuf::Descriptor *desc = nullptr;
	std::vector<std::unique_ptr<google::protobuf::Message>> messages;
	Proto()
	{
		google::protobuf::FileDescriptorProto file;
		file.set_name("benchrec.proto");
		file.set_syntax("proto3");
		google::protobuf::DescriptorProto *m = file.add_message_type();
		m->set_name("BenchRec");
		// The position in this array sets both the field number and the descriptor index: "i" gets
		// number 1 and is desc->field(0), which the benchmark relies on.
		const struct {
			const char *name;
			google::protobuf::FieldDescriptorProto::Type type;
		} fields[] = {{"i", google::protobuf::FieldDescriptorProto::TYPE_INT32},
			{"f", google::protobuf::FieldDescriptorProto::TYPE_FLOAT},
			{"s", google::protobuf::FieldDescriptorProto::TYPE_STRING}};
		int number = 1;
		for (const auto &f : fields) {
			google::protobuf::FieldDescriptorProto *fd = m->add_field();
			fd->set_name(f.name);
			fd->set_number(number++);
			fd->set_type(f.type);
			fd->set_label(google::protobuf::FieldDescriptorProto::LABEL_OPTIONAL);
		}
		pool.BuildFile(file);
		// The file sets no package, so the bare message name is also its full name. The lookup has
		// to follow BuildFile.
		desc = pool.FindMessageTypeByName("BenchRec");
		// The factory keeps ownership of the prototype, while each New() result belongs to the
		// caller and goes into a unique_ptr.
		const google::protobuf::Message *proto = factory.GetPrototype(desc);
		messages.reserve(kCount);
		for (int k = 0; k < kCount; k++) {
			messages.emplace_back(proto->New());
			// Starts the integer at 1 as in BenchRec; the other two fields keep their defaults.
			messages.back()->GetReflection()->SetInt32(messages.back().get(), desc->field(0), 1);
		}
	}
};

void BM_ProtobufReflectionInt(benchmark::State &state)
{
	// Made once, however often the library calls this function to settle the iteration count, and
	// kept until the process ends.
	static Proto *proto = new Proto;
	// Looked up once outside the loop, so the time covers the reflection calls and not the search
	// for the field.
	const google::protobuf::FieldDescriptor *fi = proto->desc->field(0);
	for (auto _ : state) {
		int sum = 0;
		for (int k = 0; k < kCount; k++) {
			google::protobuf::Message *m = proto->messages[k].get();
			const google::protobuf::Reflection *refl = m->GetReflection();
			sum += refl->GetInt32(*m, fi);
			refl->SetInt32(m, fi, sum);
		}
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_ProtobufReflectionInt)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
