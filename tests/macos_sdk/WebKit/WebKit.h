// WebKit's WKWebView API as far as this program uses it, declared from Apple's
// documented signatures for the syntax check on machines without the macOS
// SDK (see Foundation/Foundation.h for the rules these declarations keep).
#pragma once

#include <AppKit/AppKit.h>

// Forward names let the declarations below refer to one another in any order: WKScriptMessage has
// a WKWebView property long before WKWebView is declared. WKSecurityOrigin and the protocols are
// not in this list, so each of them has to stand above its first use.
@class WKWebView, WKWebViewConfiguration, WKUserContentController, WKScriptMessage, WKFrameInfo,
    WKNavigationAction, WKNavigation, WKWindowFeatures, WKWebsiteDataStore, WKPreferences, WKUserScript;

// ---- Page content: user scripts and script messages ---------------------------

typedef NS_ENUM(NSInteger, WKUserScriptInjectionTime){
    // At document start a script runs before the page's own scripts, so whatever it defines is
    // there for them; at document end the DOM is parsed, but images and other subresources may
    // still be loading.
    WKUserScriptInjectionTimeAtDocumentStart = 0,
    WKUserScriptInjectionTimeAtDocumentEnd = 1,
};

@interface WKUserScript : NSObject <NSCopying>
- (instancetype)initWithSource:(NSString*)source
                 injectionTime:(WKUserScriptInjectionTime)injectionTime
              forMainFrameOnly:(BOOL)forMainFrameOnly;
@end

@protocol WKScriptMessageHandler <NSObject>
@required
- (void)userContentController:(WKUserContentController*)userContentController
      didReceiveScriptMessage:(WKScriptMessage*)message;
@end

@interface WKUserContentController : NSObject
- (void)addUserScript:(WKUserScript*)userScript;
- (void)addScriptMessageHandler:(id<WKScriptMessageHandler>)scriptMessageHandler name:(NSString*)name;
- (void)removeScriptMessageHandlerForName:(NSString*)name;
// WebKit retains a handler added here until it is removed by name. A handler that owns the web
// view therefore forms a retain cycle, which removeScriptMessageHandlerForName: breaks.
@end

@interface WKSecurityOrigin : NSObject
@property(readonly, copy) NSString* protocol;
@property(readonly, copy) NSString* host;
// Zero when the origin uses its scheme's default port, so an https page on 443 reads 0 here.
@property(readonly) NSInteger port;
@end

@interface WKFrameInfo : NSObject <NSCopying>
@property(readonly, getter=isMainFrame) BOOL mainFrame;
@property(readonly, copy) NSURLRequest* request;
@property(readonly) WKSecurityOrigin* securityOrigin;
@end

@interface WKScriptMessage : NSObject
@property(readonly, copy) id body;
// Weak, so a message that is kept does not keep its view alive, and this reads nil once the view
// is gone.
@property(readonly, weak) WKWebView* webView;
// The sending frame may be a subframe; its mainFrame and securityOrigin tell which page is
// speaking.
@property(readonly, copy) WKFrameInfo* frameInfo;
@property(readonly, copy) NSString* name;
@end

// ---- Custom URL schemes ----------------------------------------------------------

@protocol WKURLSchemeTask <NSObject>
@property(readonly, copy) NSURLRequest* request;
- (void)didReceiveResponse:(NSURLResponse*)response;
- (void)didReceiveData:(NSData*)data;
- (void)didFinish;
- (void)didFailWithError:(NSError*)error;
// A task takes its calls in order: the response, then any number of data pieces, then one finish
// or failure. Once the handler is told to stop a task, further calls on it raise an exception.
@end

@protocol WKURLSchemeHandler <NSObject>
- (void)webView:(WKWebView*)webView startURLSchemeTask:(id<WKURLSchemeTask>)urlSchemeTask;
- (void)webView:(WKWebView*)webView stopURLSchemeTask:(id<WKURLSchemeTask>)urlSchemeTask;
@end

// ---- Configuration ----------------------------------------------------------------

@interface WKWebsiteDataStore : NSObject
+ (WKWebsiteDataStore*)defaultDataStore;
@property(readonly, getter=isPersistent) BOOL persistent;
@end

@interface WKPreferences : NSObject
@property BOOL javaScriptCanOpenWindowsAutomatically;
@end

@interface WKWebViewConfiguration : NSObject <NSCopying>
@property(strong) WKUserContentController* userContentController;
@property(strong) WKWebsiteDataStore* websiteDataStore;
@property(strong) WKPreferences* preferences;
- (void)setURLSchemeHandler:(id<WKURLSchemeHandler>)urlSchemeHandler
                forURLScheme:(NSString*)urlScheme API_AVAILABLE(macos(10.13));
@end

// ---- Navigation and windows ----------------------------------------------------------

typedef NS_ENUM(NSInteger, WKNavigationActionPolicy){
    // The navigation waits until the delegate's decisionHandler is called with one of these, and
    // it must be called exactly once on every path.
    WKNavigationActionPolicyCancel = 0,
    WKNavigationActionPolicyAllow = 1,
};

// Opaque: loadRequest: returns one and didFinishNavigation: hands it back, so only its identity is
// of use.
@interface WKNavigation : NSObject
@end

@interface WKWindowFeatures : NSObject
@end

@interface WKNavigationAction : NSObject
@property(readonly, copy) WKFrameInfo* sourceFrame;
// Nil when the navigation would open a new window, so test it before reading mainFrame.
@property(readonly) WKFrameInfo* targetFrame;
@property(readonly, copy) NSURLRequest* request;
@end

@protocol WKNavigationDelegate <NSObject>
@optional
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)navigationAction
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler;
- (void)webView:(WKWebView*)webView didFinishNavigation:(WKNavigation*)navigation;
- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView;
@end

@protocol WKUIDelegate <NSObject>
@optional
- (WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)navigationAction
                    windowFeatures:(WKWindowFeatures*)windowFeatures;
@end

// ---- The web view -------------------------------------------------------------------

@interface WKWebView : NSView
- (instancetype)initWithFrame:(CGRect)frame configuration:(WKWebViewConfiguration*)configuration;
// The view copies its configuration when it is created and this returns a copy, so scheme handlers
// and the data store have to be set before initWithFrame:configuration:.
@property(readonly, copy) WKWebViewConfiguration* configuration;
// Both delegates are weak: something else must own them, or their calls silently stop.
@property(weak) id<WKNavigationDelegate> navigationDelegate;
@property(weak) id<WKUIDelegate> UIDelegate;
@property(readonly, copy) NSURL* URL;
- (WKNavigation*)loadRequest:(NSURLRequest*)request;
- (WKNavigation*)reload;
- (void)evaluateJavaScript:(NSString*)javaScriptString completionHandler:(void (^)(id result, NSError* error))completionHandler;
@end
