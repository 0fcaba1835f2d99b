// Network and camera protocols: HTTP client, stream selection and probes, NVR commands.
#pragma once

#include "halvue/net/http_client.h"
#include "halvue/net/nvr.h"
#include "halvue/net/stream_select.h"
#include "halvue/net/sub_stream.h"
#include "halvue/net/tls_check.h"
